// Archive append throughput and the Merkle root over 10,000 blocks, each set
// against the raw OpenSSL work it stands on, in the same run.
//  - append: ours seals a 1 KiB record and appends it to the log, with the
//    counter made durable first (two fsyncs); the raw path is the same seal
//    and append without the counter, and the raw path with the same fsyncs.
//  - root: ours reads every log, opens and parses every block, sorts the
//    leaves and builds the tree; the raw path opens the same sealed blocks in
//    memory and hashes their bodies.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zavrona/archive.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "zv-messenger-e2e/archive.h"

namespace {

namespace fs = std::filesystem;

const uint8_t kKey[32] = {1}, kArchiveId[32] = {2}, kWriter[16] = {3}, kConv[32] = {4};
const std::vector<uint8_t> kBody(1024, 0x5c);
const uint8_t kAd[43] = {'z', 'v', '-', 'h', 'i', 's', 't', 'o', 'r', 'y', 0, 2};

std::string scratch(const char* what) {
    std::string t =
        (fs::temp_directory_path() / (std::string("zv-bench-") + what + "-XXXXXX")).string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return t;
}

void raw_seal(const uint8_t* nonce, const uint8_t* in, size_t n, uint8_t* out) {
    zv::bench::raw_seal(kKey, nonce, kAd, sizeof kAd, in, n, out);
}

void BM_append_zv(benchmark::State& st) {
    const std::string root = scratch("append");
    for (auto _ : st)
        if (zv_archive_append(root.c_str(), "c", kKey, kArchiveId, kWriter, kConv, 1, 2,
                              kBody.data(), kBody.size()) != 0)
            st.SkipWithError("append failed");
    st.SetItemsProcessed(st.iterations());
    fs::remove_all(root);
}

void raw_append(benchmark::State& st, bool durable) {
    const std::string root = scratch("raw");
    const std::string log = root + "/log", seq = root + "/seq", tmp = root + "/seq.tmp";
    std::vector<uint8_t> body(12 + 45 + kBody.size()), entry(4 + 12 + body.size() + 16);
    std::memcpy(body.data() + 57, kBody.data(), kBody.size());
    uint64_t n = 0;
    for (auto _ : st) {
        if (durable) {
            const int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            zv::bench::must(t >= 0 && ::write(t, &n, 8) == 8 && ::fsync(t) == 0 &&
                                ::close(t) == 0 && ::rename(tmp.c_str(), seq.c_str()) == 0,
                            "counter write");
            const int d = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
            zv::bench::must(d >= 0 && ::fsync(d) == 0 && ::close(d) == 0, "directory sync");
        }
        std::memcpy(entry.data() + 4, &n, 8);
        raw_seal(entry.data() + 4, body.data(), body.size(), entry.data() + 16);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        zv::bench::must(
            fd >= 0 &&
                ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()) &&
                ::close(fd) == 0,
            "log append");
        ++n;
    }
    st.SetItemsProcessed(st.iterations());
    fs::remove_all(root);
}
void BM_append_raw(benchmark::State& st) {
    raw_append(st, false);
}
void BM_append_raw_durable(benchmark::State& st) {
    raw_append(st, true);
}

constexpr int kRootBlocks = 10000;

// 10,000 one-record blocks of 1 KiB over 10 conversations, written straight to their logs.
struct RootFixture {
    std::string root = scratch("root");
    std::vector<std::vector<uint8_t>> entries;
    RootFixture() {
        const auto tag = zv::archive::writer_tag(std::span<const uint8_t, 16>(kWriter, 16));
        std::vector<std::vector<uint8_t>> logs(10);
        for (int i = 0; i < kRootBlocks; ++i) {
            const zv::archive::Record r{std::span<const uint8_t, 32>(kConv, 32), 1, 2, kBody};
            entries.push_back(zv::archive::seal_entry(zv::Key32(kKey, 32),
                                                      std::span<const uint8_t, 32>(kArchiveId, 32),
                                                      static_cast<uint64_t>(i), tag, r));
            auto& log = logs[i % 10];
            log.insert(log.end(), entries.back().begin(), entries.back().end());
        }
        for (int c = 0; c < 10; ++c) {
            const fs::path dir = fs::path(root) / "Chats" / ("c" + std::to_string(c));
            fs::create_directories(dir);
            FILE* f = std::fopen((dir / "conversation.zvlog").c_str(), "wb");
            std::fwrite(logs[c].data(), 1, logs[c].size(), f);
            std::fclose(f);
        }
    }
    ~RootFixture() { fs::remove_all(root); }
};
RootFixture* g_root = nullptr;  // built on first use, removed when the run ends
RootFixture& root_fixture() {
    if (g_root == nullptr) g_root = new RootFixture;
    return *g_root;
}

void BM_root_zv(benchmark::State& st) {
    RootFixture& f = root_fixture();
    uint8_t out[32];
    for (auto _ : st)
        if (zv_archive_root(f.root.c_str(), kKey, kArchiveId, out) != 0)
            st.SkipWithError("root failed");
}

void BM_root_raw(benchmark::State& st) {
    RootFixture& f = root_fixture();
    std::vector<uint8_t> plain(12 + 45 + kBody.size());
    uint8_t digest[32];
    for (auto _ : st) {
        for (const auto& e : f.entries) {
            const uint8_t* block = e.data() + 4;
            const size_t n = e.size() - 4 - 12 - 16;
            if (!zv::bench::raw_open(kKey, block, kAd, sizeof kAd, block + 12, n, plain.data()))
                st.SkipWithError("raw open failed");
            zv::bench::must(
                EVP_Digest(plain.data(), n, digest, nullptr, zv::bench::raw_sha256(), nullptr) == 1,
                "SHA-256");
            benchmark::DoNotOptimize(digest);
        }
    }
}

BENCHMARK(BM_append_zv)->MinTime(1.0);
BENCHMARK(BM_append_raw)->MinTime(1.0);
BENCHMARK(BM_append_raw_durable)->MinTime(1.0);
BENCHMARK(BM_root_zv)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_root_raw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, [](const zv::bench::RatioReporter& t) {
        const double zv = t.seconds("BM_append_zv"), raw = t.seconds("BM_append_raw"),
                     durable = t.seconds("BM_append_raw_durable");
        if (zv > 0 && raw > 0 && durable > 0)
            std::printf(
                "\nappend, 1 KiB bodies: %.0f blocks/s; raw seal+append %.0f/s (ratio %.3f); "
                "raw with the same fsyncs %.0f/s (ratio %.3f)\n",
                1 / zv, 1 / raw, raw / zv, 1 / durable, durable / zv);
        const double root = t.seconds("BM_root_zv"), root_raw = t.seconds("BM_root_raw");
        if (root > 0 && root_raw > 0)
            std::printf(
                "root over %d blocks: %.2f ms; raw open+hash %.2f ms (throughput ratio %.3f)\n",
                kRootBlocks, root * 1e3, root_raw * 1e3, root_raw / root);
        delete g_root;
    });
}
