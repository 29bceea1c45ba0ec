#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"
#include "platform/netreport/netreport.h"

// The share extension's diary (the newest lines in `shareDiag`), its live
// report to the relays when diagnostics are on, and the network report.
namespace zv::shared {

inline constexpr std::size_t kDiaryLines = 24;
inline constexpr std::chrono::milliseconds kNetEnvWait{1500};
inline constexpr std::string_view kNoPathReport = "status=unknown (no path report in 1.5 s)";

void diagLog(Context& ctx, std::string_view text);
// Posts the line to the relays when `diagId` is set; returns at once. The
// channel names the extension in the record's line ("share_live", "nse_live").
void postLiveReport(Context& ctx, std::string_view line, std::string_view channel = "share_live");
// Posts the body to "/diag-put" of each base in turn until one answers 200.
void putDiag(Context& ctx, const std::vector<std::string>& bases, const std::string& body);

std::string netEnv(Context& ctx);
std::string describePath(const netreport::NetworkPath& path);
std::string logTimeString(const Context& ctx);
std::string osVersionText();
// major.minor, or major.minor.patch when the patch is not 0, from a release
// text such as "6.1.0-18-amd64".
std::string osVersionText(std::string_view release);
std::string preferredLanguageCode(const Context& ctx);

}  // namespace zv::shared
