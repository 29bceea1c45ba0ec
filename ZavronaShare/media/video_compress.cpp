#include "video_compress.h"

#include <cmath>

#include "platform/text/text.h"

namespace zv::share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void removeQuietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Releases the gate at every exit of a pass that owns it.
class GateOwnership {
  public:
    explicit GateOwnership(VideoCompressGate& gate) : gate_(gate) {}
    GateOwnership(const GateOwnership&) = delete;
    GateOwnership& operator=(const GateOwnership&) = delete;
    ~GateOwnership() { gate_.release(); }

  private:
    VideoCompressGate& gate_;
};

class PumpObserver final : public media::PassObserver {
  public:
    PumpObserver(PassPumps& pumps, const Progress& progress, double span)
        : pumps_(pumps), progress_(progress), span_(span) {}
    void sample(media::Track track, double pts_s) override {
        pumps_.beat.increment();
        if (track != media::Track::video || !progress_) return;
        const double t = pts_s;
        if (t > 0 && std::isfinite(t)) progress_(std::min(t / span_, 0.99));
    }
    void pump_finished(media::Track track) override {
        ResumeOnce& once = track == media::Track::video ? pumps_.video : pumps_.audio;
        if (!once.claim()) return;
        std::lock_guard lock(pumps_.mu);
        ++pumps_.signedOff;
    }

  private:
    PassPumps& pumps_;
    const Progress& progress_;
    double span_;
};

std::string extensionLower(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool stallWatchdog(MediaEnv& env, PassPumps& pumps, dispatch::Cancellation& pass,
                   ZVFinishLine& line, const dispatch::Cancellation& self) {
    std::uint64_t last = pumps.beat.read();
    int idle = 0;
    for (;;) {
        if (self.cancelled()) return false;
        if (!env.timeline->sleep_for(1s, &self)) return false;
        if (pumps.allSignedOff()) return false;
        const std::uint64_t n = pumps.beat.read();
        if (n != last) {
            idle = 0;
            last = n;
            continue;
        }
        if (idle > kStallChecks) {
            env.log("[video] STALL: no frame for 20 active seconds — failing this pass");
            pass.cancel();
            line.cross();
            return true;
        }
        ++idle;
    }
}

namespace ZavronaVideo {

bool hevcEncoderAvailable(MediaEnv& env) {
    return env.engine->hevc_encoder_available();
}

std::optional<fs::path> compress(MediaEnv& env, const fs::path& source,
                                 std::optional<media::TimeRange> range, const Progress& progress,
                                 const std::function<void()>& onStart,
                                 const dispatch::Cancellation* cancel) {
    if (cancel && cancel->cancelled()) return std::nullopt;
    if (!env.gate.acquire(cancel)) return std::nullopt;
    GateOwnership owned(env.gate);
    if (cancel && cancel->cancelled()) return std::nullopt;
    if (onStart) onStart();

    const auto probed = env.engine->probe(source, env.limits(cancel));
    if (!probed || !probed.value->video) return std::nullopt;
    const media::AssetInfo& info = *probed.value;
    const media::VideoTrack& track = *info.video;
    const double W = std::abs(track.natural_width()), H = std::abs(track.natural_height());
    const double D = info.duration_s;
    const auto plan = planVideo(W, H, track.nominal_fps, D, hevcEncoderAvailable(env));
    if (!plan) return std::nullopt;
    if (passThrough(range.has_value(), std::max(W, H), static_cast<float>(track.data_rate_bps),
                    extensionLower(source))) {
        if (progress) progress(1.0);
        return source;
    }

    const fs::path output = env.tempDir / ("cmp_" + text::random_uuid() + ".mp4");
    env.temporaries->track(output);
    removeQuietly(output);
    const media::CompressPlan job = compressJob(*plan, info, source, output, range);

    const double duration = range ? range->duration_s : (std::isfinite(D) ? D : 0);
    const double span = std::max(duration, 0.001);
    PassPumps pumps;
    pumps.hasAudio = job.audio.has_value();
    PumpObserver observer(pumps, progress, span);
    ZVFinishLine line;
    dispatch::Cancellation passCancel;
    media::PassResult result;
    bool stalled = false;
    {
        // Cancelling the caller cancels reading and writing and crosses the line.
        dispatch::CancelHook onCancel(cancel, [&] {
            passCancel.cancel();
            line.cross();
        });
        auto pass = dispatch::Task::start([&](const dispatch::Cancellation&) {
            result = env.engine->compress(job, observer, env.limits(&passCancel));
            line.cross();
        });
        auto watchdog = dispatch::Task::start([&](const dispatch::Cancellation& self) {
            stalled = stallWatchdog(env, pumps, passCancel, line, self);
        });
        line.block();
        watchdog.cancel();
        watchdog.wait();
        // The engine honours the cancellation within its limits; the file is
        // only judged (and removed) once it no longer writes.
        if (!pass.finished()) passCancel.cancel();
        pass.wait();
    }
    const bool cancelled = cancel && cancel->cancelled();
    if (result.failure == media::Failure::too_many_repeats && !stalled && !cancelled) {
        // Re-encoding would only repeat the few pictures there are; the
        // source itself is the smaller file.
        env.temporaries->remove(output);
        return sendSource(env, source, progress, "[video] BOUND " + result.detail);
    }
    if (result.status != media::PassStatus::completed || stalled || cancelled) {
        if (result.failure == media::Failure::unsupported && result.detail == "audio")
            env.log("[MEDIA] compress: audio track cannot be configured — abort");
        env.temporaries->remove(output);
        return std::nullopt;
    }
    if (range) {
        if (progress) progress(1.0);
        return output;
    }
    return validateOutput(env, output, source, D, progress, cancel);
}

}  // namespace ZavronaVideo

std::optional<double> frameBrightness(const media::Image& image) {
    const std::size_t bpp = std::max(1, image.channels);
    double sum = 0;
    std::uint64_t count = 0;
    const auto& b = image.pixels;
    for (std::size_t i = 0; i + 2 < b.size(); i += bpp) {
        sum += b[i] + b[i + 1] + b[i + 2];
        count += 3;
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count) / 255.0;
}

std::optional<double> grabFrame(MediaEnv& env, const fs::path& file, double seconds) {
    const auto image = env.engine->grab_frame(file, seconds, kGrabSide,
                                              media::FrameTolerance::any_nearby, env.limits());
    if (!image) return std::nullopt;
    return frameBrightness(*image);
}

bool isBlackOutput(MediaEnv& env, const fs::path& output, const fs::path& source, double D,
                   double offset) {
    bool answer = false;
    for (const double t : sampleMoments(D)) {
        const auto o = grabFrame(env, output, t);
        if (!o) continue;
        const auto s = grabFrame(env, source, t + offset);
        if (!s) continue;
        if (*o > kDarkThreshold || *s <= kDarkThreshold) return false;
        answer = true;
    }
    return answer;
}

fs::path sendSource(MediaEnv& env, const fs::path& source, const Progress& progress,
                    std::string_view why) {
    std::error_code ec;
    const auto bytes = fs::file_size(source, ec);
    const std::uint64_t mb = ec ? 0 : bytes / 1'048'576;
    env.log(std::string(why) + " — sending the source (" + std::to_string(mb) + " MB)");
    if (progress) progress(1.0);
    return source;
}

fs::path fallBackToSource(MediaEnv& env, const fs::path& source, const Progress& progress) {
    return sendSource(env, source, progress, "[video] VALIDATE system preset failed too");
}

std::optional<fs::path> exportWithSystemPreset(MediaEnv& env, const fs::path& source,
                                               const Progress& progress,
                                               const dispatch::Cancellation* cancel) {
    const fs::path output = env.tempDir / ("cmp_sys_" + text::random_uuid() + ".mp4");
    env.temporaries->track(output);
    ZVExportBox box;
    dispatch::CancelHook onCancel(cancel, [&box] { box.ex.cancel(); });
    const auto r = env.engine->export_1280x720(source, output, progress ? progress : Progress{},
                                               env.limits(&box.ex));
    if (r.status == media::PassStatus::completed) return output;
    const int status = r.status == media::PassStatus::cancelled ? kExportCancelled : kExportFailed;
    env.log("[video] system export FAILED preset=" + std::string(kSystemPreset) + " status=" +
            std::to_string(status) + " err=" + (r.detail.empty() ? std::string("-") : r.detail));
    env.temporaries->remove(output);
    return std::nullopt;
}

fs::path validateOutput(MediaEnv& env, const fs::path& passOutput, const fs::path& source, double D,
                        const Progress& progress, const dispatch::Cancellation* cancel) {
    if (!isBlackOutput(env, passOutput, source, D, 0)) {
        if (progress) progress(1.0);
        return passOutput;
    }
    env.log("[video] VALIDATE black output — falling back to the system preset");
    env.temporaries->remove(passOutput);
    if (const auto exported = exportWithSystemPreset(env, source, {}, cancel)) {
        if (!isBlackOutput(env, *exported, source, D, 0)) {
            if (progress) progress(1.0);
            return *exported;
        }
        // A black export is not sent; it would only be left behind.
        env.temporaries->remove(*exported);
    }
    return fallBackToSource(env, source, progress);
}

}  // namespace zv::share
