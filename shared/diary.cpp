#include "diary.h"

#include <sys/utsname.h>

#include <ctime>

#include "items.h"
#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

using json::Json;

std::chrono::milliseconds put_timeout(const Context& ctx) {
    return ctx.kind() == ExtensionKind::nse ? std::chrono::milliseconds(4000)
                                            : std::chrono::milliseconds(5000);
}

std::int64_t utc_offset_seconds(clock::WallTime now) {
    const std::time_t t = static_cast<std::time_t>(clock::unix_seconds(now));
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

Json device_record(const Context& ctx) {
    utsname u{};
    std::string machine =
        ::uname(&u) == 0
            ? text::repair_utf8(std::string_view(u.machine, strnlen(u.machine, sizeof u.machine)))
            : "";
    return Json{{"model", machine},
                {"ios", osVersionText()},
                {"build", ZV_BUILD_VERSION},
                {"tz", utc_offset_seconds(ctx.clock().wall())},
                {"lang", preferredLanguageCode(ctx)},
                {"skew_ms", 0}};
}

const char* interface_name(netreport::InterfaceType t) {
    switch (t) {
        case netreport::InterfaceType::wifi:
            return "wifi";
        case netreport::InterfaceType::cellular:
            return "cellular";
        case netreport::InterfaceType::wired:
            return "wired";
        case netreport::InterfaceType::loopback:
            return "loop";
        case netreport::InterfaceType::other:
            return "other";
    }
    return "other";
}

}  // namespace

std::string logTimeString(const Context& ctx) {
    return clock::time_of_day_utc(ctx.clock().wall());
}

std::string osVersionText(std::string_view release) {
    std::vector<long> parts;
    std::size_t i = 0;
    while (parts.size() < 3 && i < release.size() && release[i] >= '0' && release[i] <= '9') {
        long v = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9' && v < 100000)
            v = v * 10 + (release[i++] - '0');
        parts.push_back(v);
        if (i < release.size() && release[i] == '.')
            ++i;
        else
            break;
    }
    while (parts.size() < 2) parts.push_back(0);
    std::string out = std::to_string(parts[0]) + "." + std::to_string(parts[1]);
    if (parts.size() == 3 && parts[2] != 0) out += "." + std::to_string(parts[2]);
    return out;
}

std::string osVersionText() {
    utsname u{};
    if (::uname(&u) != 0) return "0.0";
    return osVersionText(u.release);
}

std::string preferredLanguageCode(const Context& ctx) {
    const auto& p = ctx.preferred_languages();
    if (p.empty() || p.front().empty()) return "?";
    const auto clusters = text::grapheme_clusters(p.front());
    std::string out;
    for (std::size_t i = 0; i < clusters.size() && i < 2; ++i) out += clusters[i];
    return out;
}

namespace {

void put_diag_with(http::Client& client, const std::vector<std::string>& bases,
                   const std::string& body, std::chrono::milliseconds timeout) {
    // A base that is no URL the client accepts fails at once and is passed over.
    for (const auto& base : bases) {
        const auto r = client.post(base + "/diag-put", body, timeout);
        if (r.ok() && r.status == 200) return;
    }
}

}  // namespace

void putDiag(Context& ctx, const std::vector<std::string>& bases, const std::string& body) {
    put_diag_with(ctx.http(), bases, body, put_timeout(ctx));
}

void postLiveReport(Context& ctx, std::string_view line, std::string_view channel) {
    const auto dg = sharedText(ctx, items::kDiagId);
    if (!dg || dg->empty()) return;
    const std::string report_line = clock::iso8601_millis_utc(ctx.clock().wall()) + "|0|" +
                                    std::string(channel) + "|-|" + std::string(line);
    const Json report{{"dg", *dg},
                      {"file", "trace"},
                      {"dev", device_record(ctx)},
                      {"lines", Json::array({report_line})}};
    auto body = json::dump(report);
    if (!body) return;
    auto bases = relayBases(ctx);
    if (bases.empty()) return;
    // The task keeps its own share of the client, and of nothing else of the context.
    dispatch::startDetachedTask(
        dispatch::Priority::utility,
        [client = ctx.shared_http(), bases = std::move(bases), body = std::move(*body),
         timeout = put_timeout(ctx)] { put_diag_with(*client, bases, body, timeout); });
}

void diagLog(Context& ctx, std::string_view text) {
    const std::string line = "t=" + logTimeString(ctx) + " " + std::string(text);
    {
        // The store's group lock also keeps the lines of other processes.
        std::lock_guard lock(ctx.diary.mu);
        ctx.store().update(
            items::kShareDiag, [&line](const std::optional<Bytes>& old) -> std::optional<Bytes> {
                std::vector<std::string> lines;
                if (old)
                    if (auto parsed = json::parse(std::span<const std::uint8_t>(*old)))
                        lines = json::string_array(*parsed).value_or(std::vector<std::string>{});
                lines.push_back(line);
                if (lines.size() > kDiaryLines)
                    lines.erase(lines.begin(), lines.end() - kDiaryLines);
                auto encoded = json::dump(Json(lines));
                if (!encoded) return std::nullopt;
                return Bytes(encoded->begin(), encoded->end());
            });
    }
    postLiveReport(ctx, line);
}

std::string describePath(const netreport::NetworkPath& path) {
    std::string ifs;
    for (std::size_t i = 0; i < path.interfaces.size(); ++i) {
        if (i > 0) ifs += ",";
        ifs += interface_name(path.interfaces[i]);
    }
    auto bit = [](bool b) { return b ? "1" : "0"; };
    return std::string("status=") + (path.satisfied ? "satisfied" : "unsatisfied") + " ifs=" + ifs +
           " v4=" + bit(path.ipv4) + " v6=" + bit(path.ipv6) + " dns=" + bit(path.dns) +
           " metered=" + bit(path.metered) + " constrained=" + bit(path.constrained);
}

std::string netEnv(Context& ctx) {
    dispatch::ReplyCell<std::string> cell;
    // The monitor may report after the wait is over; the cell takes it and
    // nobody reads it.
    dispatch::startDetachedTask(dispatch::Priority::utility,
                                [cell, monitor = ctx.shared_path_monitor()]() mutable {
                                    if (auto p = monitor->snapshot()) cell.fulfil(describePath(*p));
                                });
    return cell.wait_for(kNetEnvWait).value_or(std::string(kNoPathReport));
}

}  // namespace zv::shared
