#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"

// Local diagnostics logs: one line per event, rotated by size, with
// addresses and long hexadecimal ids masked before anything is written.
namespace zv::shared {

enum class LogKind { telemetry = 0, trace = 1, vpn = 2 };

struct LogKindInfo {
    const char* file;
    std::uint64_t rotate_at;
};
LogKindInfo logKindInfo(LogKind kind);

inline constexpr int kLogGenerations = 6;  // F.prev.1 to F.prev.6
inline constexpr std::size_t kNseLogBytes = 65536;
inline constexpr std::size_t kRedactionCacheEntries = 4096;

using LogFields = std::map<std::string, std::int64_t>;

// Formats the line now, mirrors it into `nseLog` when in an extension, and
// queues the append on the log queue.
void writeLogLine(Context& ctx, LogKind kind, std::string_view message,
                  const LogFields& fields = {});
void logEvent(Context& ctx, std::string_view event, std::optional<std::string_view> id,
              std::string_view detail);
std::string formatLogFields(Context& ctx, std::string_view message, const LogFields& fields);
std::string redactLogText(Context& ctx, std::string_view text);
std::string shortId(std::string_view id);
std::string diagnosticsSalt(Context& ctx);
void mirrorToNseLog(Context& ctx, std::string_view line);
// Runs on the log queue: append (never replacing a file), then rotate.
void appendToLogFile(Context& ctx, LogKind kind, std::string_view line);
// <documents>/Zavrona/Diagnostics, made ready; absent without a documents
// directory.
std::optional<std::filesystem::path> diagnosticsFolder(Context& ctx);
clock::WallTime processStartDate(const Context& ctx);
// Waits until every queued append has run.
void flushLogs(Context& ctx);

}  // namespace zv::shared
