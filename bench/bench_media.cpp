// The share extension's media work against the raw paths it stands on, in
// one run: sealing an attachment three chunks at a time against one thread
// and against the bare AEAD and SHA-256 of the same bytes; a 1080p
// compression against the ffmpeg tool with the same settings, and the peak
// memory of a portrait 4K one against the tool's; a photo thumbnail against
// a full decode, with the peak memory of each.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <zavrona/e2e.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ZavronaShare/media/media_plan.h"
#include "ZavronaShare/media/previews.h"
#include "ZavronaShare/media/sealing.h"
#include "platform/media/media.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "tests/support/media_gen.h"

namespace {

namespace fs = std::filesystem;
using zv::share::Bytes;

constexpr std::size_t kAttachment = 100u << 20;
const std::uint8_t kAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

const Bytes& attachment() {
    static const Bytes data = [] {
        Bytes b(kAttachment);
        std::mt19937_64 rng(3);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const auto v = rng();
            std::memcpy(&b[i], &v, 8);
        }
        return b;
    }();
    return data;
}

zv::share::MediaEnv& sealEnv() {
    static auto* env = [] {
        auto* e = new zv::share::MediaEnv();
        // The chunk files are not the subject here: each is taken and dropped.
        e->storeChunk = [](std::string_view, std::span<const std::uint8_t>) { return true; };
        return e;
    }();
    return *env;
}

// Large blocks go straight back to the kernel when freed, so a peak of
// resident memory belongs to the run that made it.
void peakBlocks() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 0);
}

// The peak resident memory since the last reset, from the kernel.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
// A field of /proc/self/status in MiB.
double statusMiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}
double peakMiB() {
    return statusMiB("VmHWM:");
}
double rssMiB() {
    return statusMiB("VmRSS:");
}

// Throughput runs take their chunk buffers from the heap, as the process's
// allocator does once it has freed one block of that size; only the runs that
// measure a peak hand large blocks straight back to the kernel, and so pay a
// fresh mapping and its page faults for every chunk.
struct HeapBlocks {
    HeapBlocks() {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    }
    ~HeapBlocks() { peakBlocks(); }
};

void BM_seal_window3(benchmark::State& st) {
    HeapBlocks heap;
    const auto& data = attachment();
    const Bytes key(32, 9);
    for (auto _ : st) {
        auto r = zv::share::sealMedia(sealEnv(), zv::share::MediaSource::memory(data), std::nullopt,
                                      std::span<const std::uint8_t>(key), {});
        if (!r) st.SkipWithError("sealing failed");
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(data.size()));
}

void BM_seal_one_thread(benchmark::State& st) {
    HeapBlocks heap;
    const auto& data = attachment();
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    for (auto _ : st) {
        for (std::size_t at = 0, i = 0; at < data.size(); at += zv::share::kChunkLength, ++i) {
            const auto part =
                std::span(data).subspan(at, std::min(zv::share::kChunkLength, data.size() - at));
            auto c = zv::share::sealChunk(part, key, i);
            benchmark::DoNotOptimize(c);
        }
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(data.size()));
}

// The bare library work on one thread: ChaCha20-Poly1305 of each chunk and
// SHA-256 of the sealed bytes (its name). `hashes` 2 adds the SHA-256 that
// derives the nonce, which the chunk format also needs.
void raw_seal_all(int hashes) {
    const auto& data = attachment();
    const std::uint8_t key[32] = {9};
    const std::uint8_t nonce[12] = {1};
    static thread_local Bytes out(zv::share::kChunkLength + 16);
    std::uint8_t digest[32];
    unsigned dlen = 0;
    for (std::size_t at = 0; at < data.size(); at += zv::share::kChunkLength) {
        const std::size_t n = std::min(zv::share::kChunkLength, data.size() - at);
        if (hashes > 1)
            EVP_Digest(data.data() + at, n, digest, &dlen, zv::bench::raw_sha256(), nullptr);
        zv::bench::raw_seal(key, nonce, kAd, sizeof kAd, data.data() + at, n, out.data());
        EVP_Digest(out.data(), n + 16, digest, &dlen, zv::bench::raw_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}

void BM_seal_raw_aead_sha(benchmark::State& st) {
    for (auto _ : st) raw_seal_all(1);
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(kAttachment));
}

void BM_seal_raw_format(benchmark::State& st) {
    for (auto _ : st) raw_seal_all(2);
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(kAttachment));
}

// A file source: only the window's chunks are ever in memory.
void BM_seal_file_peak(benchmark::State& st) {
    const fs::path file = fs::temp_directory_path() / "zv-bench-seal.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(attachment().data()),
                  static_cast<std::streamsize>(kAttachment));
    }
    double extra = 0;
    for (auto _ : st) {
        const double before = rssMiB();
        resetPeak();
        auto r = zv::share::sealMedia(sealEnv(), zv::share::MediaSource::file(file), std::nullopt,
                                      std::nullopt, {});
        extra = std::max(extra, peakMiB() - before);
        benchmark::DoNotOptimize(r);
    }
    st.counters["peak_extra_MiB"] = extra;
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(kAttachment));
    fs::remove(file);
}

// The 10 s 1080p clip, made once.
const fs::path& clip1080() {
    static const fs::path p = [] {
        const fs::path out = fs::temp_directory_path() / "zv-bench-1080p.mp4";
        zv::test::ClipSpec spec;
        spec.width = 1920;
        spec.height = 1080;
        spec.fps = 30;
        spec.seconds = 10;
        spec.pattern = zv::test::Pattern::texture;
        spec.audio = true;
        spec.bit_rate = 8'000'000;
        if (!zv::test::make_clip(out, spec)) std::abort();
        return out;
    }();
    return p;
}

zv::media::CompressPlan planFor(const fs::path& source, const fs::path& output) {
    auto& engine = zv::media::ffmpeg_engine();
    const auto info = engine.probe(source, {});
    const auto& v = *info.value->video;
    const auto p = zv::share::planVideo(v.natural_width(), v.natural_height(), v.nominal_fps,
                                        info.value->duration_s, engine.hevc_encoder_available());
    return zv::share::compressJob(*p, *info.value, source, output, std::nullopt);
}

zv::media::CompressPlan plan1080(const fs::path& output) {
    return planFor(clip1080(), output);
}

class Quiet final : public zv::media::PassObserver {
  public:
    void sample(zv::media::Track, double) override {}
    void pump_finished(zv::media::Track) override {}
};

void BM_compress_ours(benchmark::State& st) {
    const fs::path out = fs::temp_directory_path() / "zv-bench-ours.mp4";
    const auto plan = plan1080(out);
    Quiet quiet;
    for (auto _ : st) {
        const auto r = zv::media::ffmpeg_engine().compress(plan, quiet, {});
        if (r.status != zv::media::PassStatus::completed) st.SkipWithError(r.detail.c_str());
    }
    const auto info = zv::media::ffmpeg_engine().probe(out, {});
    const double rate = info ? info.value->video->data_rate_bps : 0;
    st.counters["plan_kbps"] = static_cast<double>(plan.bit_rate) / 1000;
    st.counters["out_kbps"] = rate / 1000;
    st.counters["deviation_pct"] =
        100.0 * (rate - static_cast<double>(plan.bit_rate)) / static_cast<double>(plan.bit_rate);
}

// The same encode through the command-line tool.
void BM_compress_ffmpeg_cli(benchmark::State& st) {
    const fs::path out = fs::temp_directory_path() / "zv-bench-cli.mp4";
    const auto plan = plan1080(out);
    const bool hevc = plan.codec == zv::media::VideoCodec::hevc;
    char cmd[2048];
    std::snprintf(
        cmd, sizeof cmd,
        "ffmpeg -nostdin -loglevel error -y -i '%s' -map 0:v:0 -map 0:a:0 -map_metadata -1 "
        "-vf "
        "'fps=%d,scale=%d:%d:flags=bicubic:out_color_matrix=bt709:out_range=tv,format=yuv420p,"
        "setsar=1,"
        "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709' "
        "-c:v %s -preset faster -b:v %lld -g %d -bf 0 %s "
        "-c:a aac -b:a %lld -ac %d -ar %d -movflags +faststart '%s'",
        plan.source.c_str(), plan.fps, plan.width, plan.height, hevc ? "libx265" : "libx264",
        static_cast<long long>(plan.bit_rate), plan.key_interval,
        hevc ? "-tag:v hvc1 -profile:v main -x265-params log-level=error:bframes=0"
             : "-profile:v high",
        static_cast<long long>(plan.audio->bit_rate), plan.audio->channels, plan.audio->sample_rate,
        out.c_str());
    for (auto _ : st)
        if (std::system(cmd) != 0) st.SkipWithError("ffmpeg failed");
    const auto info = zv::media::ffmpeg_engine().probe(out, {});
    st.counters["out_kbps"] = info ? info.value->video->data_rate_bps / 1000 : 0;
}

// A phone's portrait 4K clip: 3840 x 2160 HEVC stored sideways with a
// quarter turn, 2 s at 30 fps, with stereo sound.
const fs::path& clip4kPortrait() {
    static const fs::path p = [] {
        const fs::path out = fs::temp_directory_path() / "zv-bench-4k-portrait.mov";
        if (!zv::test::make_clip(out, {.width = 3840,
                                       .height = 2160,
                                       .fps = 30,
                                       .seconds = 2,
                                       .rotation = 90,
                                       .pattern = zv::test::Pattern::texture,
                                       .encoder = "libx265",
                                       .container = "mov",
                                       .bit_rate = 40'000'000,
                                       .audio = true,
                                       .tags = {},
                                       .frame_times = {}}))
            std::abort();
        return out;
    }();
    return p;
}

// The peak memory a pass adds to the process, for the 4K portrait clip.
void BM_compress_4k_peak_ours(benchmark::State& st) {
    const fs::path out = fs::temp_directory_path() / "zv-bench-4k-ours.mp4";
    const auto plan = planFor(clip4kPortrait(), out);
    Quiet quiet;
    double extra = 0;
    for (auto _ : st) {
        const double before = rssMiB();
        resetPeak();
        const auto r = zv::media::ffmpeg_engine().compress(plan, quiet, {});
        extra = std::max(extra, peakMiB() - before);
        if (r.status != zv::media::PassStatus::completed) st.SkipWithError(r.detail.c_str());
    }
    st.counters["peak_extra_MiB"] = extra;
}

// The same pass through the command-line tool, whose whole peak is counted.
void BM_compress_4k_peak_ffmpeg_cli(benchmark::State& st) {
    const fs::path out = fs::temp_directory_path() / "zv-bench-4k-cli.mp4";
    const auto plan = planFor(clip4kPortrait(), out);
    const bool hevc = plan.codec == zv::media::VideoCodec::hevc;
    char cmd[2048];
    std::snprintf(cmd, sizeof cmd,
                  "/usr/bin/time -f %%M ffmpeg -nostdin -loglevel error -y -i '%s' -map 0:v:0 "
                  "-map 0:a:0 -map_metadata -1 -vf "
                  "'fps=%d,scale=%d:%d:flags=bicubic:out_color_matrix=bt709:out_range=tv,"
                  "format=yuv420p,setsar=1,"
                  "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709' "
                  "-c:v %s -preset faster "
                  "-b:v %lld -g %d -bf 0 %s -c:a aac -b:a %lld -ac %d '%s' 2>&1",
                  plan.source.c_str(), plan.fps, plan.width, plan.height,
                  hevc ? "libx265" : "libx264", static_cast<long long>(plan.bit_rate),
                  plan.key_interval, hevc ? "-x265-params log-level=error:bframes=0" : "",
                  static_cast<long long>(plan.audio->bit_rate), plan.audio->channels, out.c_str());
    double peak = 0;
    for (auto _ : st) {
        std::FILE* f = popen(cmd, "r");
        if (!f) {
            st.SkipWithError("ffmpeg failed");
            break;
        }
        long kib = 0;
        if (std::fscanf(f, "%ld", &kib) != 1) st.SkipWithError("no peak");
        if (pclose(f) != 0) st.SkipWithError("ffmpeg failed");
        peak = std::max(peak, static_cast<double>(kib) / 1024.0);
    }
    st.counters["peak_MiB"] = peak;
}

const Bytes& photo12mp() {
    // A 4000 x 3000 picture of noise over gradients: a hard case to decode.
    static const Bytes jpeg = [] {
        zv::media::Image img;
        img.width = 4000;
        img.height = 3000;
        img.pixels.resize(4000u * 3000u * 3u);
        std::mt19937 rng(5);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                auto* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 3];
                p[0] = static_cast<std::uint8_t>(x / 16 + (rng() & 15));
                p[1] = static_cast<std::uint8_t>(y / 12 + (rng() & 15));
                p[2] = static_cast<std::uint8_t>((x + y) / 28 + (rng() & 15));
            }
        return zv::media::ffmpeg_engine().encode_jpeg(img, 0.9).value();
    }();
    return jpeg;
}

zv::share::MediaEnv& imageEnv() {
    static auto* env = [] {
        auto* e = new zv::share::MediaEnv();
        e->engine = &zv::media::ffmpeg_engine();
        return e;
    }();
    return *env;
}

void BM_thumbnail_ours(benchmark::State& st) {
    const auto& jpeg = photo12mp();
    double extra = 0;
    for (auto _ : st) {
        const double before = rssMiB();
        resetPeak();
        auto t = zv::share::thumbnailJPEG(imageEnv(), jpeg, 1600, 0.85);
        extra = std::max(extra, peakMiB() - before);
        benchmark::DoNotOptimize(t);
    }
    st.counters["peak_extra_MiB"] = extra;
}

void BM_thumbnail_full_decode(benchmark::State& st) {
    auto& engine = zv::media::ffmpeg_engine();
    const auto& jpeg = photo12mp();
    double extra = 0;
    for (auto _ : st) {
        const double before = rssMiB();
        resetPeak();
        auto full = engine.decode_image(jpeg, 0);
        auto small = engine.resize(*full, 1600, 1200);
        auto t = engine.encode_jpeg(*small, 0.85);
        extra = std::max(extra, peakMiB() - before);
        benchmark::DoNotOptimize(t);
    }
    st.counters["peak_extra_MiB"] = extra;
}

BENCHMARK(BM_seal_window3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_seal_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_seal_raw_aead_sha)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_seal_raw_format)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_seal_file_peak)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_compress_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_compress_ffmpeg_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_compress_4k_peak_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_compress_4k_peak_ffmpeg_cli)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_thumbnail_ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_thumbnail_full_decode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    peakBlocks();
    benchmark::Initialize(&argc, argv);
    zv::bench::RatioReporter reporter(
        {{"BM_seal_window3", "BM_seal_one_thread"},
         {"BM_seal_one_thread", "BM_seal_raw_aead_sha"},
         {"BM_seal_one_thread", "BM_seal_raw_format"},
         {"BM_compress_ours", "BM_compress_ffmpeg_cli"},
         {"BM_compress_4k_peak_ours", "BM_compress_4k_peak_ffmpeg_cli"},
         {"BM_thumbnail_ours", "BM_thumbnail_full_decode"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
