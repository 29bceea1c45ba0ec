#include "relay_list.h"

#include <algorithm>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "relay_call.h"
#include "shared/items.h"

namespace zv::relay {
namespace {

std::int64_t whole_ms(clock::SteadyTime from, clock::SteadyTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool counts_as_true(const json::Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer())
        return v.is_number_unsigned() ? v.get<std::uint64_t>() == 1 : v.get<std::int64_t>() == 1;
    if (v.is_number_float()) return v.get<double>() == 1.0;
    return false;
}

}  // namespace

Bases relayBases(const RelayContext& ctx) {
    return shared::relayBases(ctx.items);
}

Bases orderedRelayBases(const RelayContext& ctx, const Bases& list) {
    const auto elected = ctx.items.text(shared::items::kWakeElected);
    if (!elected || std::find(list.begin(), list.end(), *elected) == list.end()) return list;
    Bases out{*elected};
    for (const auto& b : list)
        if (b != *elected) out.push_back(b);
    return out;
}

std::optional<HealthAnswer> fetchHealth(const RelayContext& ctx, std::string_view base,
                                        double timeout_seconds) {
    std::string url = std::string(base) + "/health";
    if (!isUrl(url)) return std::nullopt;
    const auto start = ctx.clock->steady();
    const auto answer = sendRelayRequest(ctx, relayGet(std::move(url), timeout_seconds));
    if (!answer || answer->status != 200) return std::nullopt;
    HealthAnswer out;
    out.ms = whole_ms(start, ctx.clock->steady());
    out.caps = healthCaps(answer->body);
    return out;
}

std::optional<std::set<std::string>> healthCaps(std::span<const std::uint8_t> body) {
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Json* caps = json::member(*parsed, "caps");
    if (caps == nullptr || !caps->is_object()) return std::nullopt;
    std::set<std::string> names;
    for (const auto& [name, value] : caps->items())
        if (counts_as_true(value)) names.insert(name);
    return names;
}

Bases healthyRelays(const RelayContext& ctx, const Bases& bases,
                    std::optional<std::string_view> need, double timeout_seconds) {
    std::mutex mu;
    std::vector<std::pair<std::string, std::int64_t>> finished;
    std::vector<std::thread> children;
    children.reserve(bases.size());
    for (const auto& base : bases) {
        children.emplace_back([&, base] {
            const auto r = fetchHealth(ctx, base, timeout_seconds);
            if (!r) return;
            if (r->caps && need && !r->caps->contains(std::string(*need))) return;
            std::lock_guard lock(mu);
            finished.emplace_back(base, r->ms);
        });
    }
    for (auto& c : children) c.join();
    std::stable_sort(finished.begin(), finished.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    Bases out;
    for (auto& [base, ms] : finished) out.push_back(std::move(base));
    return out;
}

void probeRelays(const RelayContext& ctx) {
    const Bases bases = relayBases(ctx);
    const auto start = ctx.clock->steady();
    Bases doors = healthyRelays(ctx, bases, "blob", kProbeTimeoutSeconds);
    std::string order;
    for (const auto& d : doors) {
        if (!order.empty()) order += ",";
        order += urlHost(d).value_or(d);
    }
    const std::size_t up = doors.size();
    ctx.doors->replace(std::move(doors));
    ctx.log("doors up=" + std::to_string(up) + " of=" + std::to_string(bases.size()) +
            " ms=" + std::to_string(whole_ms(start, ctx.clock->steady())) + " order=" + order);
}

Bases relayDoorsOrBases(const RelayContext& ctx) {
    Bases doors = ctx.doors->copy();
    if (doors.empty()) doors = relayBases(ctx);
    return orderedRelayBases(ctx, doors);
}

}  // namespace zv::relay
