// The file item store against the bare POSIX calls it stands on, on the same
// values in the same run; prints latencies and ratios. Write: a temporary
// file, write, fsync, rename. Read, as ours reads: the directory and the item
// descriptors kept open, one lstat of the directory's path and one fstatat of
// the item without following links to see both still name the files opened,
// then a pread of the size and one byte more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/store/item_store.h"
#include "ratio_reporter.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

zv::test::TempDir& place() {
    static zv::test::TempDir p("zv-bench-store");
    return p;
}

zv::store::FileItemStore& store() {
    static zv::store::FileItemStore s(place().path / "store", "BENCH.orvel.zavrona.app.shared");
    return s;
}

fs::path raw_dir() {
    static fs::path d = [] {
        fs::path p = place().path / "raw";
        fs::create_directories(p);
        return p;
    }();
    return d;
}

std::vector<std::uint8_t> value(std::size_t n) {
    return std::vector<std::uint8_t>(n, 0x42);
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

// The least a correct caller does; every return code is checked.
void raw_write(const fs::path& dir, const std::string& name, const std::vector<std::uint8_t>& v) {
    const fs::path tmp = dir / (".t" + name);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("open");
    if (::write(fd, v.data(), v.size()) != static_cast<ssize_t>(v.size())) fail("write");
    if (::fsync(fd) != 0) fail("fsync");
    if (::close(fd) != 0) fail("close");
    if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) fail("rename");
}

// A reader of one item that keeps its descriptors, written plainly.
class RawReader {
  public:
    RawReader(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {
        dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir_fd_ < 0 || ::fstat(dir_fd_, &dir_st_) != 0) fail("open directory");
    }
    RawReader(const RawReader&) = delete;
    RawReader& operator=(const RawReader&) = delete;
    ~RawReader() {
        if (fd_ >= 0) ::close(fd_);
        ::close(dir_fd_);
    }

    std::vector<std::uint8_t> read() {
        struct stat st {};
        if (::lstat(dir_.c_str(), &st) != 0 || st.st_dev != dir_st_.st_dev ||
            st.st_ino != dir_st_.st_ino || st.st_uid != ::getuid() ||
            (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            fail("directory check");
        if (::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            fail("fstatat");
        if (fd_ < 0 || st.st_dev != item_st_.st_dev || st.st_ino != item_st_.st_ino) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = ::openat(dir_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd_ < 0 || ::fstat(fd_, &item_st_) != 0) fail("openat");
            st = item_st_;
        }
        std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size) + 1);
        if (::pread(fd_, out.data(), out.size(), 0) != st.st_size) fail("pread");
        out.pop_back();
        return out;
    }

  private:
    fs::path dir_;
    std::string name_;
    int dir_fd_ = -1, fd_ = -1;
    struct stat dir_st_ {
    }, item_st_{};
};

void BM_write_store(benchmark::State& st) {
    const auto v = value(st.range(0));
    for (auto _ : st)
        if (!store().write("shareChats", v)) st.SkipWithError("write failed");
}
void BM_write_raw(benchmark::State& st) {
    const auto v = value(st.range(0));
    for (auto _ : st) raw_write(raw_dir(), "shareChats", v);
}
void BM_read_store(benchmark::State& st) {
    if (!store().write("shareChats", value(st.range(0)))) st.SkipWithError("write failed");
    for (auto _ : st) {
        auto v = store().read("shareChats");
        if (!v) st.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
}
void BM_read_raw(benchmark::State& st) {
    raw_write(raw_dir(), "shareChats", value(st.range(0)));
    RawReader reader(raw_dir(), "shareChats");
    for (auto _ : st) benchmark::DoNotOptimize(reader.read());
}
// What one wake of the notification service does: a thousand reads in a row.
void BM_1000_reads_store(benchmark::State& st) {
    if (!store().write("mutedChats", value(100))) st.SkipWithError("write failed");
    for (auto _ : st)
        for (int i = 0; i < 1000; ++i) {
            auto v = store().read("mutedChats");
            if (!v) st.SkipWithError("read failed");
            benchmark::DoNotOptimize(v);
        }
}
void BM_1000_reads_raw(benchmark::State& st) {
    raw_write(raw_dir(), "mutedChats", value(100));
    RawReader reader(raw_dir(), "mutedChats");
    for (auto _ : st)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(reader.read());
}

#define SIZES                           \
    Arg(100)                            \
        ->Arg(64 << 10)                 \
        ->Unit(benchmark::kMicrosecond) \
        ->Repetitions(9)                \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_write_store)->SIZES;
BENCHMARK(BM_write_raw)->SIZES;
BENCHMARK(BM_read_store)->SIZES;
BENCHMARK(BM_read_raw)->SIZES;
BENCHMARK(BM_1000_reads_store)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_1000_reads_raw)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void print_ratios(const zv::bench::RatioReporter::Medians& m) {
    std::printf("\nmedian latency, ours vs raw POSIX (time ratio ours / raw):\n");
    auto line = [&](const char* label, const std::string& ours, const std::string& raw) {
        const auto o = m.find(ours);
        const auto r = m.find(raw);
        if (o == m.end() || r == m.end()) return;
        std::printf("  %-22s %9.2f us vs %9.2f us  ratio %.2f\n", label, o->second, r->second,
                    o->second / r->second);
    };
    line("write 100 bytes", "BM_write_store/100", "BM_write_raw/100");
    line("write 65536 bytes", "BM_write_store/65536", "BM_write_raw/65536");
    line("read 100 bytes", "BM_read_store/100", "BM_read_raw/100");
    line("read 65536 bytes", "BM_read_store/65536", "BM_read_raw/65536");
    line("1000 reads in a row", "BM_1000_reads_store/", "BM_1000_reads_raw/");

    // The same reads timed call by call, ours and raw taking turns, so load
    // that comes and goes falls on both alike; "throughput ratio" is raw / ours.
    std::printf("\npaired reads, call by call:\n");
    for (const std::size_t n : {std::size_t{100}, std::size_t{64} << 10}) {
        if (!store().write("pairedRead", value(n))) return;
        raw_write(raw_dir(), "pairedRead", value(n));
        RawReader reader(raw_dir(), "pairedRead");
        const std::string label = "read " + std::to_string(n) + " bytes";
        zv::bench::paired_ratio(
            label.c_str(), n < 1000 ? 20001 : 4001,
            [] {
                if (!store().read("pairedRead")) std::abort();
            },
            [&] { benchmark::DoNotOptimize(reader.read()); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions of ours and raw take turns, so that load on a shared
    // machine falls on both alike; a flag on the command line still wins.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    return zv::bench::run_with_ratios(static_cast<int>(args.size()), args.data(), print_ratios);
}
