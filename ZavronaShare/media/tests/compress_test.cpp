#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ZavronaShare/media/video_compress.h"
#include "media_fixture.h"
#include "tests/support/eventually.h"

namespace zv::share {
namespace {

using namespace std::chrono_literals;
using test::MediaFixture;
namespace fs = std::filesystem;

using zv::test::eventually;

media::AssetInfo clipInfo(int w, int h, double fps, double rate, double duration,
                          int audio_channels = 0) {
    media::AssetInfo info;
    info.duration_s = duration;
    media::VideoTrack v;
    v.coded_width = w;
    v.coded_height = h;
    v.nominal_fps = fps;
    v.data_rate_bps = rate;
    info.video = v;
    if (audio_channels > 0) info.audio = media::AudioTrack{48000, audio_channels, "aac", 128000};
    return info;
}

struct CompressFixture : MediaFixture {
    dispatch::ManualTimeline timeline;
    fs::path source = base.tmp.path / "clip.mov";
    // Brightness of grabbed frames, per file; unknown files give no frame.
    std::mutex grab_mu;
    std::map<fs::path, std::vector<std::uint8_t>> levels;

    CompressFixture() {
        env.timeline = &timeline;
        std::ofstream(source) << "source";
        fake.assets[source] = clipInfo(1920, 1080, 30, 8e6, 12, 6);
        fake.on_grab = [this](const fs::path& p, double t, int,
                              media::FrameTolerance) -> std::optional<media::Image> {
            std::lock_guard lock(grab_mu);
            auto it = levels.find(p);
            if (it == levels.end()) {
                // Outputs not told otherwise are bright.
                if (p.filename().string().starts_with("cmp_")) return media::flat_image(4, 4, 200);
                return std::nullopt;
            }
            const std::size_t at = t < 0.3 * 12 ? 0 : t < 0.7 * 12 ? 1 : 2;
            return media::flat_image(4, 4, it->second[std::min(at, it->second.size() - 1)]);
        };
        levels[source] = {200, 200, 200};
    }
    std::optional<fs::path> run(const dispatch::Cancellation* cancel = nullptr,
                                Progress progress = {}, std::function<void()> onStart = {}) {
        return ZavronaVideo::compress(env, source, std::nullopt, progress, onStart, cancel);
    }
};

TEST(Compress, PlansThePassFromTheSource) {
    CompressFixture f;
    const auto out = f.run();
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->filename().string().starts_with("cmp_"));
    EXPECT_EQ(out->extension(), ".mp4");
    const auto calls = f.fake.compress_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& p = calls[0];
    EXPECT_EQ(std::tie(p.width, p.height, p.fps, p.key_interval),
              std::make_tuple(848, 480, 30, 60));
    EXPECT_EQ(p.codec, media::VideoCodec::hevc);
    EXPECT_EQ(p.bit_rate, planBitRate(848, 480, 12, true));
    ASSERT_TRUE(p.audio);
    EXPECT_EQ(p.audio->channels, 2);
    EXPECT_EQ(p.audio->bit_rate, 64000);

    // Portrait under the display matrix, H.264 without an HEVC encoder,
    // no audio track: a video-only plan.
    f.fake.hevc = false;
    auto info = clipInfo(1920, 1080, 59.94, 8e6, 60);
    info.video->rotation = 90;
    f.fake.assets[f.source] = info;
    ASSERT_TRUE(f.run());
    const auto q = f.fake.compress_calls().back();
    EXPECT_EQ(std::tie(q.width, q.height, q.fps), std::make_tuple(480, 848, 30));
    EXPECT_EQ(q.codec, media::VideoCodec::h264);
    EXPECT_EQ(q.bit_rate, 1'606'694);
    EXPECT_FALSE(q.audio);
}

TEST(Compress, SmallLightMpeg4PassesThroughUnchanged) {
    CompressFixture f;
    const fs::path small = f.base.tmp.path / "small.MP4";
    std::ofstream(small) << "x";
    f.fake.assets[small] = clipInfo(870, 480, 30, 2.5e6, 8);
    std::vector<double> seen;
    const auto out = ZavronaVideo::compress(f.env, small, std::nullopt,
                                            [&](double x) { seen.push_back(x); }, {});
    EXPECT_EQ(out, small);
    EXPECT_EQ(seen, std::vector<double>{1.0});
    EXPECT_TRUE(f.fake.compress_calls().empty());
    EXPECT_TRUE(f.tempFiles().empty());
    // The same clip with a time range is re-encoded.
    const auto ranged = ZavronaVideo::compress(f.env, small, media::TimeRange{1, 2}, {}, {});
    ASSERT_TRUE(ranged);
    EXPECT_NE(*ranged, small);
    EXPECT_EQ(f.fake.compress_calls().size(), 1u);
    // No video track, or a degenerate picture: nothing.
    f.fake.assets[small] = clipInfo(0, 480, 30, 2.5e6, 8);
    EXPECT_FALSE(ZavronaVideo::compress(f.env, small, std::nullopt, {}, {}));
    f.fake.assets[small].video.reset();
    EXPECT_FALSE(ZavronaVideo::compress(f.env, small, std::nullopt, {}, {}));
    EXPECT_FALSE(
        ZavronaVideo::compress(f.env, f.base.tmp.path / "not-media", std::nullopt, {}, {}));
}

TEST(Compress, GateRunsPassesOneAtATimeInOrderAndSkipsCancelledWaiters) {
    CompressFixture f;
    std::mutex mu;
    std::condition_variable cv;
    int allowed = 0, running = 0, most = 0;
    std::vector<int> started;
    f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver& obs,
                             const media::CallLimits&) {
        std::unique_lock lock(mu);
        ++running;
        most = std::max(most, running);
        const int me = started.back();
        cv.wait(lock, [&] { return allowed >= me; });
        --running;
        lock.unlock();
        std::ofstream(plan.output) << "out";
        obs.pump_finished(media::Track::video);
        obs.pump_finished(media::Track::audio);
        return media::PassResult{media::PassStatus::completed, media::Failure::none, {}};
    };
    std::vector<dispatch::Task> tasks;
    std::vector<std::optional<fs::path>> results(4);
    for (int i = 1; i <= 3; ++i) {
        tasks.push_back(dispatch::Task::start([&, i](const dispatch::Cancellation& c) {
            results[i] = f.run(&c, {}, [&, i] {
                std::lock_guard lock(mu);
                started.push_back(i);
            });
        }));
        const std::size_t waiting = static_cast<std::size_t>(i - 1);
        ASSERT_TRUE(
            eventually([&] { return f.env.gate.busy() && f.env.gate.waiting() == waiting; }));
    }
    tasks[1].cancel();  // the second leaves the queue without running
    tasks[1].wait();
    EXPECT_FALSE(results[2]);
    {
        std::lock_guard lock(mu);
        allowed = 3;
    }
    cv.notify_all();
    tasks[0].wait();
    tasks[2].wait();
    EXPECT_EQ(started, (std::vector<int>{1, 3}));
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(results[1] && results[3]);
    EXPECT_FALSE(f.env.gate.busy());

    // Cancelled before it reaches the gate: nothing, and the gate stays free.
    dispatch::Cancellation early;
    early.cancel();
    EXPECT_FALSE(f.run(&early));
    EXPECT_FALSE(f.env.gate.busy());
}

TEST(Compress, CancellingMidPassLeavesNoFileAndFreesTheGate) {
    CompressFixture f;
    std::atomic<bool> writing{false};
    f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver& obs,
                             const media::CallLimits& l) {
        std::ofstream(plan.output) << "half a file";
        obs.sample(media::Track::video, 0.5);
        writing = true;
        eventually([&] { return l.cancel->cancelled(); });
        return media::PassResult{media::PassStatus::cancelled, media::Failure::cancelled,
                                 "cancelled"};
    };
    dispatch::Cancellation cancel;
    std::optional<fs::path> result = fs::path("unset");
    auto task =
        dispatch::Task::start([&](const dispatch::Cancellation&) { result = f.run(&cancel); });
    ASSERT_TRUE(eventually([&] { return writing.load(); }));
    cancel.cancel();
    task.wait();
    EXPECT_FALSE(result);
    EXPECT_TRUE(f.tempFiles().empty());
    EXPECT_FALSE(f.env.gate.busy());
}

TEST(Compress, StalledPassFailsAtTheTwentiethQuietCheck) {
    CompressFixture f;
    f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver&,
                             const media::CallLimits& l) {
        std::ofstream(plan.output) << "stuck";
        eventually([&] { return l.cancel->cancelled(); });
        return media::PassResult{media::PassStatus::cancelled, media::Failure::cancelled, {}};
    };
    const std::string stall = "[video] STALL: no frame for 20 active seconds — failing this pass";
    const auto stalled = [&] {
        const auto log = f.log();
        return std::find(log.begin(), log.end(), stall) != log.end();
    };
    std::optional<fs::path> result = fs::path("unset");
    auto task = dispatch::Task::start([&](const dispatch::Cancellation&) { result = f.run(); });
    // Nineteen quiet checks pass; each is done once the watchdog sleeps again.
    for (int check = 1; check <= 19; ++check) {
        ASSERT_TRUE(f.timeline.wait_for_sleepers(1)) << check;
        EXPECT_FALSE(stalled()) << check;
        f.timeline.advance(1s);
    }
    ASSERT_TRUE(f.timeline.wait_for_sleepers(1));
    EXPECT_FALSE(stalled());
    EXPECT_FALSE(task.finished());
    // The twentieth fails the pass.
    f.timeline.advance(1s);
    task.wait();
    EXPECT_TRUE(stalled());
    EXPECT_FALSE(result);
    EXPECT_TRUE(f.tempFiles().empty());
}

TEST(Compress, SlowTrailerAfterBothPumpsSignedOffIsNoStall) {
    CompressFixture f;
    std::atomic<bool> signed_off{false}, release{false};
    f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver& obs,
                             const media::CallLimits&) {
        std::ofstream(plan.output) << "done";
        obs.sample(media::Track::video, 1);
        obs.pump_finished(media::Track::video);
        obs.pump_finished(media::Track::audio);
        signed_off = true;
        eventually([&] { return release.load(); });  // the trailer takes its time
        return media::PassResult{media::PassStatus::completed, media::Failure::none, {}};
    };
    std::optional<fs::path> result;
    auto task = dispatch::Task::start([&](const dispatch::Cancellation&) { result = f.run(); });
    ASSERT_TRUE(eventually([&] { return signed_off.load(); }));
    for (int i = 0; i < 30; ++i) {
        f.timeline.wait_for_sleepers(1, 20ms);
        f.timeline.advance(1s);
    }
    release = true;
    task.wait();
    EXPECT_TRUE(result);
    for (const auto& line : f.log()) EXPECT_EQ(line.find("STALL"), std::string::npos) << line;
}

TEST(Compress, AudioThatCannotBeConfiguredAbortsWithItsLine) {
    CompressFixture f;
    f.fake.on_compress = [](const media::CompressPlan&, media::PassObserver&,
                            const media::CallLimits&) {
        return media::PassResult{media::PassStatus::failed, media::Failure::unsupported, "audio"};
    };
    EXPECT_FALSE(f.run());
    EXPECT_EQ(f.log(), std::vector<std::string>{
                           "[MEDIA] compress: audio track cannot be configured — abort"});
    EXPECT_FALSE(f.env.gate.busy());
}

// A source with too few pictures for its length is sent as it is: the
// partial output goes, no export is tried, and the log says why.
TEST(Compress, TooFewSourcePicturesSendTheSourceWithItsLine) {
    CompressFixture f;
    f.fake.on_compress = [](const media::CompressPlan& plan, media::PassObserver&,
                            const media::CallLimits&) {
        std::ofstream(plan.output) << "partial";
        return media::PassResult{media::PassStatus::failed, media::Failure::too_many_repeats,
                                 "316 output frames for 2 source frames"};
    };
    std::vector<double> progress;
    EXPECT_EQ(f.run(nullptr, [&](double x) { progress.push_back(x); }), f.source);
    EXPECT_EQ(f.log(), std::vector<std::string>{"[video] BOUND 316 output frames for 2 source "
                                                "frames — sending the source (0 MB)"});
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(f.fake.export_calls().empty());
    EXPECT_TRUE(f.tempFiles().empty());
    EXPECT_FALSE(f.env.gate.busy());
}

// What the signal path removes: the pass's output is noted before the file
// exists and forgotten once it is removed; the sweep removes what is left.
TEST(Compress, ThePassOutputIsNotedForTheSignalPathWhileItExists) {
    CompressFixture f;
    std::vector<fs::path> during;
    f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver&,
                             const media::CallLimits&) {
        during = f.temporaries.tracked();
        std::ofstream(plan.output) << "partial";
        return media::PassResult{media::PassStatus::failed, media::Failure::codec, {}};
    };
    EXPECT_FALSE(f.run());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].filename().string().starts_with("cmp_"));
    EXPECT_TRUE(f.temporaries.tracked().empty());

    f.fake.on_compress = {};
    const auto out = f.run();
    ASSERT_TRUE(out);
    EXPECT_EQ(f.temporaries.tracked(), std::vector<fs::path>{*out});
    const fs::path copy = f.env.tempDir / "shin_copy.mov";
    f.temporaries.track(copy);
    std::ofstream(copy) << "plaintext";
    f.temporaries.removeAllForExit();
    EXPECT_TRUE(f.tempFiles().empty());
    EXPECT_TRUE(f.temporaries.tracked().empty());
}

TEST(Validation, BlackOutputFallsBackToTheExportThenToTheSource) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> source, output;
        std::optional<std::vector<std::uint8_t>> exported;  // none: the export fails
        enum { pass, export_file, source_file } want;
    };
    const std::vector<Case> cases = {
        {"bright output", {200, 200, 200}, {200, 200, 200}, std::nullopt, Case::pass},
        {"dark source is never judged black", {5, 5, 5}, {0, 0, 0}, std::nullopt, Case::pass},
        {"one bright output frame clears it",
         {200, 200, 200},
         {0, 0, 200},
         std::nullopt,
         Case::pass},
        {"black output, good export",
         {200, 200, 200},
         {0, 0, 0},
         std::vector<std::uint8_t>{150},
         Case::export_file},
        {"black output, black export",
         {200, 200, 200},
         {0, 0, 0},
         std::vector<std::uint8_t>{7},
         Case::source_file},
        {"black output, failed export",
         {200, 200, 200},
         {0, 0, 0},
         std::nullopt,
         Case::source_file},
    };
    for (const auto& c : cases) {
        CompressFixture f;
        f.levels[f.source] = c.source;
        f.fake.on_compress = [&](const media::CompressPlan& plan, media::PassObserver& obs,
                                 const media::CallLimits&) {
            std::ofstream(plan.output) << "out";
            {
                std::lock_guard lock(f.grab_mu);
                f.levels[plan.output] = c.output;
            }
            obs.pump_finished(media::Track::video);
            obs.pump_finished(media::Track::audio);
            return media::PassResult{media::PassStatus::completed, media::Failure::none, {}};
        };
        f.fake.on_export = [&](const fs::path&, const fs::path& out, const media::CallLimits&) {
            if (!c.exported)
                return media::PassResult{media::PassStatus::failed, media::Failure::codec, {}};
            std::ofstream(out) << "export";
            std::lock_guard lock(f.grab_mu);
            f.levels[out] = *c.exported;
            return media::PassResult{media::PassStatus::completed, media::Failure::none, {}};
        };
        fs::resize_file(f.source, 23'068'672);
        std::vector<double> progress;
        const auto out = f.run(nullptr, [&](double x) { progress.push_back(x); });
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(progress.back(), 1.0) << c.what;
        const auto log = f.log();
        const auto files = f.tempFiles();
        switch (c.want) {
            case Case::pass:
                EXPECT_TRUE(out->filename().string().starts_with("cmp_")) << c.what;
                EXPECT_FALSE(out->filename().string().starts_with("cmp_sys_")) << c.what;
                EXPECT_TRUE(log.empty()) << c.what;
                break;
            case Case::export_file:
                EXPECT_TRUE(out->filename().string().starts_with("cmp_sys_")) << c.what;
                EXPECT_EQ(log,
                          std::vector<std::string>{
                              "[video] VALIDATE black output — falling back to the system preset"});
                break;
            case Case::source_file:
                EXPECT_EQ(*out, f.source) << c.what;
                ASSERT_FALSE(log.empty());
                EXPECT_EQ(log.front(),
                          "[video] VALIDATE black output — falling back to the system preset");
                EXPECT_EQ(log.back(),
                          "[video] VALIDATE system preset failed too — sending the source (22 MB)");
                if (!c.exported) {
                    ASSERT_EQ(log.size(), 3u);
                    EXPECT_EQ(log[1],
                              "[video] system export FAILED preset=AVAssetExportPreset1280x720 "
                              "status=4 err=-");
                }
                EXPECT_TRUE(files.empty()) << c.what;
                break;
        }
        // Only the result is left in the temporary folder.
        EXPECT_LE(files.size(), 1u) << c.what;
    }
    CompressFixture g;
    fs::resize_file(g.source, 23'068'671);
    EXPECT_EQ(fallBackToSource(g.env, g.source, {}), g.source);
    EXPECT_EQ(g.log().back(),
              "[video] VALIDATE system preset failed too — sending the source (21 MB)");
}

TEST(Validation, BrightnessOfTheFirstThreeBytesOfEveryPixel) {
    media::Image rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.channels = 4;
    rgba.pixels = {255, 255, 255, 0, 0, 0, 0, 255};
    EXPECT_DOUBLE_EQ(*frameBrightness(rgba), 0.5);
    EXPECT_DOUBLE_EQ(*frameBrightness(media::flat_image(3, 3, 51)), 0.2);
    EXPECT_FALSE(frameBrightness(media::Image{}));
}

}  // namespace
}  // namespace zv::share
