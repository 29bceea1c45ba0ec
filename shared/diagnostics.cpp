#include "diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "items.h"
#include "platform/files/files.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

namespace fs = std::filesystem;

bool valid_field_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

fs::path generation(const fs::path& f, int n) {
    return fs::path(f.string() + ".prev." + std::to_string(n));
}
fs::path previous(const fs::path& f) {
    return fs::path(f.string() + ".prev");
}

}  // namespace

LogKindInfo logKindInfo(LogKind kind) {
    switch (kind) {
        case LogKind::telemetry:
            return {"telemetry.log", 524288};
        case LogKind::trace:
            return {"trace.log", 524288};
        case LogKind::vpn:
            return {"vpn.log", 262144};
    }
    return {"trace.log", 524288};
}

std::string shortId(std::string_view id) {
    if (id.rfind("rcpt-", 0) == 0) return "r" + shortId(id.substr(5));
    if (!id.empty() && id[0] == 't') {
        const std::size_t dash = id.find('-');
        if (dash != std::string_view::npos && dash - 1 > 7) {
            const std::string_view digits = id.substr(1, dash - 1);
            if (digits.find_first_not_of("0123456789") == std::string_view::npos)
                return std::string(digits.substr(digits.size() - 8));
        }
    }
    // The first eight characters (grapheme clusters), so none is cut.
    std::string out;
    const auto clusters =
        text::grapheme_clusters(id.substr(0, std::min<std::size_t>(id.size(), 1024)));
    for (std::size_t i = 0; i < clusters.size() && i < 8; ++i) out += clusters[i];
    return out;
}

std::string formatLogFields(Context& ctx, std::string_view message, const LogFields& fields) {
    std::string out = redactLogText(ctx, message);
    // std::map orders keys by byte value, so "_" comes before the letters.
    for (const auto& [key, value] : fields) {
        if (!valid_field_key(key)) continue;
        out += ' ';
        out += key;
        out += '=';
        out += std::to_string(value);
    }
    return out;
}

std::string diagnosticsSalt(Context& ctx) {
    std::lock_guard lock(ctx.diagnostics.salt_mu);
    if (ctx.diagnostics.salt) return *ctx.diagnostics.salt;
    if (auto stored = sharedText(ctx, items::kDiagSalt); stored && !stored->empty()) {
        ctx.diagnostics.salt = *stored;
        return *stored;
    }
    const std::string fresh = text::random_uuid() + text::random_uuid();
    setSharedItem(ctx, items::kDiagSalt, fresh);
    ctx.diagnostics.salt = fresh;
    return fresh;
}

void mirrorToNseLog(Context& ctx, std::string_view line) {
    // The store's group lock also keeps the lines of other processes.
    std::lock_guard lock(ctx.diagnostics.mirror_mu);
    ctx.store().update(items::kNseLog, [line](const std::optional<Bytes>& old) {
        Bytes log = old.value_or(Bytes{});
        log.insert(log.end(), line.begin(), line.end());
        if (log.size() > kNseLogBytes)
            log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(kNseLogBytes));
        return std::optional<Bytes>(std::move(log));
    });
}

clock::WallTime processStartDate(const Context& ctx) {
    return ctx.process_start();
}

std::optional<fs::path> diagnosticsFolder(Context& ctx) {
    const auto& docs = ctx.documents_dir();
    if (!docs) return std::nullopt;
    const fs::path folder = *docs / "Zavrona" / "Diagnostics";
    files::make_private_directories(folder);
    // Here "no protection" (appending while locked) needs no change of mode:
    // the folder stays private to the user.
    return folder;
}

void appendToLogFile(Context& ctx, LogKind kind, std::string_view line) {
    auto folder = diagnosticsFolder(ctx);
    if (!folder) return;
    const auto info = logKindInfo(kind);
    const fs::path f = *folder / info.file;
    // Append-and-create: an existing log is never replaced.
    files::Fd fd(::open(f.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return;
    if (!files::write_all(fd.get(), text::as_bytes(line))) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < info.rotate_at)
        return;

    std::error_code ec;
    const fs::path oldest = generation(f, kLogGenerations);
    if (fs::exists(oldest, ec)) {
        std::uintmax_t size = fs::file_size(oldest, ec);
        if (ec) size = 0;
        fs::remove(oldest, ec);
        writeLogLine(ctx, LogKind::telemetry,
                     " DIARY dropped " + std::string(info.file) + " generation=" +
                         std::to_string(kLogGenerations) + " bytes=" + std::to_string(size) +
                         " -- rotated out before it was shipped");
    }
    for (int n = kLogGenerations - 1; n >= 1; --n)
        fs::rename(generation(f, n), generation(f, n + 1), ec);
    fs::rename(previous(f), generation(f, 1), ec);
    fs::rename(f, previous(f), ec);
}

void writeLogLine(Context& ctx, LogKind kind, std::string_view message, const LogFields& fields) {
    std::string line = clock::iso8601_millis_utc(ctx.clock().wall()) +
                       formatLogFields(ctx, message, fields) + "\n";
    if (ctx.running_as_extension()) mirrorToNseLog(ctx, line);
    ctx.log_queue().async(
        [&ctx, kind, line = std::move(line)] { appendToLogFile(ctx, kind, line); });
}

void logEvent(Context& ctx, std::string_view event, std::optional<std::string_view> id,
              std::string_view detail) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().wall() -
                                                                          processStartDate(ctx));
    const std::string message = "|" + std::to_string(ms.count()) + "|" + std::string(event) + "|" +
                                (id ? shortId(*id) : std::string("-")) + "|" + std::string(detail);
    writeLogLine(ctx, LogKind::trace, message);
}

void flushLogs(Context& ctx) {
    // A rotation notice is queued from within the queue; two rounds catch it.
    ctx.log_queue().drain();
    ctx.log_queue().drain();
}

}  // namespace zv::shared
