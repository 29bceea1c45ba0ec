#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "media_env.h"
#include "media_plan.h"
#include "video_gate.h"

// A shared video is re-encoded into a small MPEG-4 file before it is sealed:
// one pass at a time behind the gate, with a watchdog against stalled
// encoders, cancellation, a check for black output and the fallbacks.
namespace zv::share {

using Progress = std::function<void(double)>;

inline constexpr double kDarkThreshold = 0.03;
inline constexpr int kGrabSide = 48;
inline constexpr int kStallChecks = 18;  // idle checks allowed before the stall
inline constexpr std::string_view kSystemPreset = "AVAssetExportPreset1280x720";
// Export outcomes as the log writes them.
inline constexpr int kExportCompleted = 3;
inline constexpr int kExportFailed = 4;
inline constexpr int kExportCancelled = 5;

namespace ZavronaVideo {

// The new file, a stock export, or the source itself; nothing on failure.
std::optional<std::filesystem::path> compress(MediaEnv& env, const std::filesystem::path& source,
                                              std::optional<media::TimeRange> range,
                                              const Progress& progress,
                                              const std::function<void()>& onStart,
                                              const dispatch::Cancellation* cancel = nullptr);
bool hevcEncoderAvailable(MediaEnv& env);

}  // namespace ZavronaVideo

// What the watchdog watches.
struct PassPumps {
    ZVBeat beat;
    ResumeOnce video, audio;
    bool hasAudio = false;
    std::mutex mu;
    int signedOff = 0;
    bool allSignedOff() {
        std::lock_guard lock(mu);
        return signedOff >= (hasAudio ? 2 : 1);
    }
};

// Checks the beat every second on the timeline; after 20 checks in a row
// without a new sample it logs the stall, cancels the pass and crosses the
// line. It stops once both pumps have signed off, so a slow trailer is no
// stall. True when it fired.
bool stallWatchdog(MediaEnv& env, PassPumps& pumps, dispatch::Cancellation& pass,
                   ZVFinishLine& line, const dispatch::Cancellation& self);

// The mean of the first three bytes of every pixel, from 0 to 1.
std::optional<double> frameBrightness(const media::Image& image);
std::optional<double> grabFrame(MediaEnv& env, const std::filesystem::path& file, double seconds);
bool isBlackOutput(MediaEnv& env, const std::filesystem::path& output,
                   const std::filesystem::path& source, double durationS, double offset);
std::filesystem::path validateOutput(MediaEnv& env, const std::filesystem::path& passOutput,
                                     const std::filesystem::path& source, double durationS,
                                     const Progress& progress,
                                     const dispatch::Cancellation* cancel);
std::optional<std::filesystem::path> exportWithSystemPreset(MediaEnv& env,
                                                            const std::filesystem::path& source,
                                                            const Progress& progress,
                                                            const dispatch::Cancellation* cancel);
std::filesystem::path fallBackToSource(MediaEnv& env, const std::filesystem::path& source,
                                       const Progress& progress);
// The source as the result: logs why, with the source's size in whole MB.
std::filesystem::path sendSource(MediaEnv& env, const std::filesystem::path& source,
                                 const Progress& progress, std::string_view why);

}  // namespace zv::share
