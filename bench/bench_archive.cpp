// Archive appends into logs of 0, 10,000 and 100,000 blocks, and the Merkle
// root over 10,000 and 100,000 blocks, each set against the raw OpenSSL and
// POSIX work it stands on, in the same run.
//  - append: ours seals a 1 KiB record and appends it to the log, with the
//    counter made durable first and the entry after it (three flushes), under
//    the root's lock, and records the log's durable end. "cold" forgets what
//    the process knows of the logs before each append, as the first append of
//    a process finds them. The raw paths are the same seal and append without
//    the counter, and with the same counter and flushes.
//  - root: ours lists and reads every log, opens and parses every block,
//    sorts the leaves and builds the tree; the raw path reads the same logs
//    with read(), opens the blocks, hashes their bodies, sorts the leaves and
//    hashes the same tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zavrona/archive.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/zv-messenger-e2e/archive.h"
#include "core/zv-messenger-e2e/archive_log.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"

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

constexpr int kConvs = 10;

// One-record blocks of 1 KiB written straight to their logs: blocks i go to
// conversation i % convs.
std::vector<std::vector<uint8_t>> write_logs(const std::string& root, int blocks, int convs) {
    const auto tag = zv::archive::writer_tag(std::span<const uint8_t, 16>(kWriter, 16));
    std::vector<std::vector<uint8_t>> entries;
    std::vector<std::vector<uint8_t>> logs(convs);
    for (int i = 0; i < blocks; ++i) {
        const zv::archive::Record r{std::span<const uint8_t, 32>(kConv, 32), 1, 2, kBody};
        entries.push_back(zv::archive::seal_entry(zv::Key32(kKey, 32),
                                                  std::span<const uint8_t, 32>(kArchiveId, 32),
                                                  static_cast<uint64_t>(i), tag, r));
        auto& log = logs[i % convs];
        log.insert(log.end(), entries.back().begin(), entries.back().end());
    }
    for (int c = 0; c < convs; ++c) {
        const fs::path dir = fs::path(root) / "Chats" / ("c" + std::to_string(c));
        fs::create_directories(dir);
        FILE* f = std::fopen((dir / "conversation.zvlog").c_str(), "wb");
        zv::bench::must(f != nullptr &&
                            std::fwrite(logs[c].data(), 1, logs[c].size(), f) == logs[c].size() &&
                            std::fclose(f) == 0,
                        "log write");
    }
    const uint64_t next = static_cast<uint64_t>(blocks);
    FILE* f = std::fopen((fs::path(root) / "seq.bin").c_str(), "wb");
    zv::bench::must(f != nullptr && std::fwrite(&next, 8, 1, f) == 1 && std::fclose(f) == 0,
                    "counter write");
    return entries;
}

// Roots built on first use and removed when the run ends.
struct Fixture {
    std::string root;
    std::vector<std::vector<uint8_t>> entries;
    ~Fixture() { fs::remove_all(root); }
};
std::map<std::string, Fixture*> g_fixtures;
Fixture& fixture(const std::string& what, int blocks, int convs) {
    const std::string key = what + std::to_string(blocks);
    Fixture*& f = g_fixtures[key];
    if (f == nullptr) {
        f = new Fixture{scratch(what.c_str()), {}};
        f->entries = write_logs(f->root, blocks, convs);
    }
    return *f;
}

// Into conversation "c0", which holds st.range(0) blocks.
void append_zv(benchmark::State& st, bool cold) {
    Fixture& f = fixture(cold ? "append-cold" : "append", static_cast<int>(st.range(0)), 1);
    for (auto _ : st) {
        if (cold) zv::archive::log::forget_known_logs();
        if (zv_archive_append(f.root.c_str(), "c0", kKey, kArchiveId, kWriter, kConv, 1, 2,
                              kBody.data(), kBody.size()) != 0)
            st.SkipWithError("append failed");
    }
    st.SetItemsProcessed(st.iterations());
}
void BM_append_zv(benchmark::State& st) {
    append_zv(st, false);
}
void BM_append_zv_cold(benchmark::State& st) {
    append_zv(st, true);
}

void raw_append(benchmark::State& st, bool durable) {
    Fixture& f = fixture(durable ? "raw-durable" : "raw", static_cast<int>(st.range(0)), 1);
    const std::string log = f.root + "/Chats/c0/conversation.zvlog", seq = f.root + "/seq.bin",
                      tmp = f.root + "/seq.bin.tmp";
    std::vector<uint8_t> body(12 + 45 + kBody.size()), entry(4 + 12 + body.size() + 16);
    std::memcpy(body.data() + 57, kBody.data(), kBody.size());
    uint64_t n = static_cast<uint64_t>(st.range(0));
    for (auto _ : st) {
        if (durable) {
            const uint64_t next = n + 1;
            const int t = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            zv::bench::must(t >= 0 && ::write(t, &next, 8) == 8 && ::fsync(t) == 0 &&
                                ::close(t) == 0 && ::rename(tmp.c_str(), seq.c_str()) == 0,
                            "counter write");
            const int d = ::open(f.root.c_str(), O_RDONLY | O_DIRECTORY);
            zv::bench::must(d >= 0 && ::fsync(d) == 0 && ::close(d) == 0, "directory sync");
        }
        std::memcpy(entry.data() + 4, &n, 8);
        raw_seal(entry.data() + 4, body.data(), body.size(), entry.data() + 16);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        zv::bench::must(
            fd >= 0 &&
                ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()) &&
                (!durable || ::fdatasync(fd) == 0) && ::close(fd) == 0,
            "log append");
        ++n;
    }
    st.SetItemsProcessed(st.iterations());
}
void BM_append_raw(benchmark::State& st) {
    raw_append(st, false);
}
void BM_append_raw_durable(benchmark::State& st) {
    raw_append(st, true);
}

void BM_root_zv(benchmark::State& st) {
    Fixture& f = fixture("root", static_cast<int>(st.range(0)), kConvs);
    uint8_t out[32];
    for (auto _ : st)
        if (zv_archive_root(f.root.c_str(), kKey, kArchiveId, out) != 0)
            st.SkipWithError("root failed");
}

void raw_hash(std::initializer_list<std::pair<const uint8_t*, size_t>> parts, uint8_t* out) {
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex2(ctx, zv::bench::raw_sha256(), nullptr) == 1;
    for (const auto& [p, n] : parts) ok = ok && EVP_DigestUpdate(ctx, p, n) == 1;
    zv::bench::must(ok && EVP_DigestFinal_ex(ctx, out, nullptr) == 1, "SHA-256");
}

void BM_root_raw(benchmark::State& st) {
    Fixture& f = fixture("root", static_cast<int>(st.range(0)), kConvs);
    static const uint8_t kLeaf[12] = {'z', 'v', '-', 'm', 's', 'g', '-', 'l', 'e', 'a', 'f', 0};
    static const uint8_t kNode[12] = {'z', 'v', '-', 'm', 's', 'g', '-', 'n', 'o', 'd', 'e', 0};
    struct Leaf {
        uint8_t key[12];  // tag bytes, then seq big-endian
        uint8_t digest[32];
    };
    std::vector<uint8_t> log, plain(12 + 45 + kBody.size());
    for (auto _ : st) {
        std::vector<Leaf> leaves;
        for (int c = 0; c < kConvs; ++c) {
            const std::string path =
                f.root + "/Chats/c" + std::to_string(c) + "/conversation.zvlog";
            const int fd = ::open(path.c_str(), O_RDONLY);
            log.resize(static_cast<size_t>(fs::file_size(path)));
            zv::bench::must(
                fd >= 0 && ::read(fd, log.data(), log.size()) == static_cast<ssize_t>(log.size()) &&
                    ::close(fd) == 0,
                "log read");
            for (size_t at = 0; at + 4 <= log.size();) {
                uint32_t len;
                std::memcpy(&len, log.data() + at, 4);
                const uint8_t* block = log.data() + at + 4;
                const size_t n = len - 12 - 16;
                if (!zv::bench::raw_open(kKey, block, kAd, sizeof kAd, block + 12, n, plain.data()))
                    st.SkipWithError("raw open failed");
                Leaf l;
                std::memcpy(l.key, block + 8, 4);
                for (int i = 0; i < 8; ++i) l.key[4 + i] = block[7 - i];
                raw_hash({{plain.data(), n}}, l.digest);
                leaves.push_back(l);
                at += 4 + len;
            }
        }
        std::sort(leaves.begin(), leaves.end(),
                  [](const Leaf& a, const Leaf& b) { return std::memcmp(a.key, b.key, 12) < 0; });
        std::vector<std::array<uint8_t, 32>> level(leaves.size());
        for (size_t i = 0; i < leaves.size(); ++i)
            raw_hash({{kLeaf, 12}, {leaves[i].digest, 32}}, level[i].data());
        while (level.size() > 1) {
            std::vector<std::array<uint8_t, 32>> next((level.size() + 1) / 2);
            for (size_t k = 0; k < next.size(); ++k) {
                const auto& left = level[2 * k];
                const auto& right = 2 * k + 1 < level.size() ? level[2 * k + 1] : left;
                raw_hash({{kNode, 12}, {left.data(), 32}, {right.data(), 32}}, next[k].data());
            }
            level = std::move(next);
        }
        benchmark::DoNotOptimize(level);
    }
}

// Flushes on a shared disk vary by milliseconds from one to the next: each
// append run is repeated and stands by its fastest repetition.
void append_runs(benchmark::internal::Benchmark* b) {
    b->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_append_zv)->Arg(0)->Arg(10000)->Arg(100000)->Apply(append_runs);
BENCHMARK(BM_append_zv_cold)->Arg(0)->Arg(10000)->Arg(100000)->Apply(append_runs);
BENCHMARK(BM_append_raw)->Arg(0)->Apply(append_runs);
BENCHMARK(BM_append_raw_durable)->Arg(0)->Apply(append_runs);
BENCHMARK(BM_root_zv)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_root_raw)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, [](const zv::bench::RatioReporter& t) {
        const double raw = t.seconds("BM_append_raw/0"),
                     durable = t.seconds("BM_append_raw_durable/0");
        std::printf(
            "\nappend, 1 KiB bodies (raw seal+append %.0f/s; raw with the same flushes %.0f/s):\n",
            raw > 0 ? 1 / raw : 0.0, durable > 0 ? 1 / durable : 0.0);
        for (const char* n : {"0", "10000", "100000"}) {
            const double warm = t.seconds(std::string("BM_append_zv/") + n),
                         cold = t.seconds(std::string("BM_append_zv_cold/") + n);
            if (warm > 0 && cold > 0 && durable > 0)
                std::printf(
                    "  log of %6s blocks: %8.1f us (%.0f/s, ratio to raw with flushes %.3f); cold "
                    "%8.1f us (ratio %.3f)\n",
                    n, warm * 1e6, 1 / warm, durable / warm, cold * 1e6, durable / cold);
        }
        for (const char* n : {"10000", "100000"}) {
            const double root = t.seconds(std::string("BM_root_zv/") + n),
                         root_raw = t.seconds(std::string("BM_root_raw/") + n);
            if (root > 0 && root_raw > 0)
                std::printf(
                    "root over %6s blocks: %8.2f ms (%.2f us a block); raw read+open+hash+tree "
                    "%8.2f ms (throughput ratio %.3f)\n",
                    n, root * 1e3, root * 1e6 / std::stoi(n), root_raw * 1e3, root_raw / root);
        }
        for (auto& [key, f] : g_fixtures) delete f;
    });
}
