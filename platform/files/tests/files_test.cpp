#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zv::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void put(const fs::path& p, std::string_view s) {
    ASSERT_TRUE(write_file_atomic(p, bytes(s)));
}

template <typename T>
struct CountingAllocator {
    using value_type = T;
    static inline int allocations = 0;
    CountingAllocator() = default;
    template <typename U>
    CountingAllocator(const CountingAllocator<U>&) {}
    T* allocate(std::size_t n) {
        ++allocations;
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
    bool operator==(const CountingAllocator&) const { return true; }
};
using CountedBytes = std::vector<std::uint8_t, CountingAllocator<std::uint8_t>>;

std::optional<std::string> text_of(const fs::path& p) {
    auto v = read_regular_file(p, 1 << 20);
    if (!v) return std::nullopt;
    return std::string(v->begin(), v->end());
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Runs `body` in a child process in which the system call `nr` (only on file
// descriptor `fd`, when given) answers `errno_value` without running, as a
// kernel or file system can: 0 makes it return 0. The child's exit code, or
// absent when it had not ended after the wait (and was killed).
std::optional<int> in_child_where(long nr, int errno_value, std::optional<int> fd,
                                  const std::function<int()>& body,
                                  std::chrono::milliseconds wait = 3s) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<sock_filter> f = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        if (fd) {
            // The low half of the first argument (little-endian).
            f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(*fd), 1, 0));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        }
        f.push_back(BPF_STMT(
            BPF_RET | BPF_K,
            SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(errno_value) & SECCOMP_RET_DATA)));
        sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    if (pid < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

TEST(WriteAll, FailsWhenTheKernelTakesNothing) {
    if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture for this build";
    test::TempDir dir("zv-files");
    Fd fd(::open((dir.path / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.ok());
    const int target = fd.get();
    // 1: write_all answered false; 0: it claimed success; absent: it never returned.
    const auto code = in_child_where(SYS_write, 0, target, [target] {
        const Bytes data(100, 0x5a);
        return write_all(target, data) ? 0 : 1;
    });
    ASSERT_TRUE(code.has_value()) << "write_all kept looping on a write that takes nothing";
    EXPECT_EQ(*code, 1);
    // Writes to other descriptors went on as usual.
    EXPECT_EQ(
        in_child_where(SYS_write, 0, target, [] { return write_all(-1, bytes("x")) ? 0 : 3; }), 3);
}

TEST(WriteAll, WritesEveryByteThroughShortWritesAndFailsOnErrors) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd reader(p[0]), writer(p[1]);
    // Larger than a pipe holds, so the kernel takes it in pieces.
    Bytes data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    Bytes got;
    std::thread drain([&] {
        std::uint8_t buf[4096];
        for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) > 0;)
            got.insert(got.end(), buf, buf + n);
    });
    EXPECT_TRUE(write_all(writer.get(), data));
    EXPECT_TRUE(writer.close());
    drain.join();
    EXPECT_EQ(got, data);

    EXPECT_FALSE(write_all(-1, bytes("x")));
    EXPECT_TRUE(write_all(-1, {}));  // nothing to write is not an error
    EXPECT_FALSE(writer.close());    // closed already
}

TEST(ReadRegularFile, OnlyWholeRegularFilesWithinTheLimit) {
    test::TempDir dir("zv-files");
    const auto& d = dir.path;
    put(d / "plain", "hello");
    put(d / "empty", "");
    put(d / "ten", "0123456789");
    fs::create_symlink(d / "plain", d / "link");
    fs::create_directory(d / "dir");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::size_t max;
        std::optional<std::string> want;
    } cases[] = {
        {"plain", 100, "hello"},        {"empty", 0, ""},
        {"ten", 10, "0123456789"},  // exactly the limit
        {"ten", 9, std::nullopt},   // one past it
        {"link", 100, std::nullopt},    {"dir", 100, std::nullopt},
        {"fifo", 100, std::nullopt},  // refused without waiting for a writer
        {"missing", 100, std::nullopt},
    };
    Fd dirfd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirfd.ok());
    for (const auto& c : cases) {
        const auto by_path = read_regular_file(d / c.name, c.max);
        const auto by_dir = read_regular_file(dirfd.get(), c.name, c.max);
        ASSERT_EQ(by_path.has_value(), c.want.has_value()) << c.name << " " << c.max;
        ASSERT_EQ(by_dir, by_path) << c.name;
        if (c.want) {
            EXPECT_EQ(std::string(by_path->begin(), by_path->end()), *c.want) << c.name;
        }
    }
    // Into a buffer of the caller's type, with no other copy of the bytes on
    // the way (what a wiping buffer for secrets relies on).
    CountingAllocator<std::uint8_t>::allocations = 0;
    {
        const auto counted = read_regular_file<CountedBytes>(dirfd.get(), "plain", 100);
        ASSERT_TRUE(counted);
        EXPECT_EQ(std::string(counted->begin(), counted->end()), "hello");
    }
    EXPECT_EQ(CountingAllocator<std::uint8_t>::allocations, 1);
}

TEST(ReadToEnd, ASizeThatChangedSinceTheOpenFails) {
    test::TempDir dir("zv-files");
    const fs::path p = dir.path / "f";
    for (const auto& [now, at_open] : {std::pair{"12345", 5u}, {"123456", 5u}, {"1234", 5u}}) {
        put(p, now);
        Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        Bytes buffer(at_open + 1);
        EXPECT_EQ(read_to_end(fd.get(), buffer), std::string_view(now).size() == at_open) << now;
    }
}

TEST(WriteFileAtomic, ReplacesOrKeepsAndLeavesNoTemporaryFile) {
    test::TempDir dir("zv-files");
    const fs::path p = dir.path / "item";
    const mode_t old_mask = ::umask(0);
    EXPECT_TRUE(write_file_atomic(p, bytes("one"), Replace::no));
    ::umask(old_mask);
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(write_file_atomic(p, bytes("two"), Replace::no));
    EXPECT_EQ(text_of(p), "one");
    EXPECT_TRUE(write_file_atomic(p, bytes("three")));
    EXPECT_EQ(text_of(p), "three");
    EXPECT_FALSE(write_file_atomic(dir.path / "no-such-dir" / "item", bytes("x")));

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"item"});
}

TEST(RenameNoReplace, NeverReplacesWithOrWithoutTheKernelFlag) {
    if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture for this build";
    test::TempDir dir("zv-files");
    const fs::path from = dir.path / "from", to = dir.path / "to", taken = dir.path / "taken";
    // The flag answered by the kernel, and refused the two ways file systems
    // and older kernels refuse it.
    for (const std::optional<int> refusal :
         {std::optional<int>(), std::optional<int>(EINVAL), std::optional<int>(ENOSYS)}) {
        const std::string label = refusal ? std::to_string(*refusal) : "kernel";
        put(from, "new");
        put(taken, "old");
        fs::remove(to);
        auto attempt = [&] {
            // Bit 0: the free name was taken; bit 1: the taken one was kept.
            const bool moved = rename_no_replace(from, to);
            put(from, "new");
            const bool refused = !rename_no_replace(from, taken);
            return (moved ? 1 : 0) | (refused ? 2 : 0);
        };
        const std::optional<int> code =
            refusal ? in_child_where(SYS_renameat2, *refusal, std::nullopt, attempt)
                    : std::optional<int>(attempt());
        ASSERT_TRUE(code) << label;
        EXPECT_EQ(*code, 3) << label;
        EXPECT_EQ(text_of(to), "new") << label;
        EXPECT_EQ(text_of(taken), "old") << label;
        EXPECT_EQ(text_of(from), "new") << label;  // still there after the refusal
    }
}

TEST(MakePrivateDirectories, CreatesWhatIsMissingAndLeavesTheRest) {
    test::TempDir dir("zv-files");
    fs::create_directory(dir.path / "a");
    fs::permissions(dir.path / "a", fs::perms::owner_all | fs::perms::group_read);
    EXPECT_TRUE(make_private_directories(dir.path / "a" / "b" / "c"));
    EXPECT_EQ(fs::status(dir.path / "a").permissions(),
              fs::perms::owner_all | fs::perms::group_read);
    EXPECT_EQ(fs::status(dir.path / "a" / "b" / "c").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(make_private_directories(dir.path / "a" / "b" / "c"));  // again: fine
    put(dir.path / "file", "x");
    EXPECT_FALSE(make_private_directories(dir.path / "file" / "d"));
}

}  // namespace
}  // namespace zv::files
