// The process-wide generator and entropy reports, through the exports.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/archive.h>
#include <zavrona/entropy.h>
#include <zavrona/random.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class RandomProcess : public ::testing::Test {
  protected:
    // Death tests re-run this binary, so each one starts in a fresh process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RandomProcess, LastReportIsEmptyUntilTheFirstCollection) {
    EXPECT_EXIT(
        {
            std::uint8_t rec[16] = {};
            if (zv_entropy_last_report(rec, sizeof rec) != ZV_ERR_FILE) std::_Exit(1);
            std::uint8_t buf[12];
            if (zv_random_fast(buf, sizeof buf) != ZV_OK) std::_Exit(2);
            if (zv_entropy_last_report(rec, sizeof rec) != ZV_OK) std::_Exit(3);
            int sum = 0;
            for (int i = 1; i <= 6; ++i) sum += rec[i];
            if (rec[0] != sum || sum < 3 || rec[1] != 1 || rec[7] < 1) std::_Exit(4);
            for (int i = 12; i < 16; ++i)
                if (rec[i] != 0) std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(RandomProcess, ArgumentsAndLengths) {
    Bytes buf(1025, 0xEE);
    EXPECT_EQ(zv_random_fast(buf.data(), 0), ZV_ERR_ARG);
    EXPECT_EQ(zv_random_fast(buf.data(), 1025), ZV_ERR_ARG);
    EXPECT_EQ(buf, Bytes(1025, 0xEE));
    EXPECT_EQ(zv_random_fast(buf.data(), 1), ZV_OK);
    EXPECT_EQ(zv_random_fast(buf.data(), 1024), ZV_OK);
    Bytes a(32), b(32);
    ASSERT_EQ(zv_random_fast(a.data(), a.size()), ZV_OK);
    ASSERT_EQ(zv_random_fast(b.data(), b.size()), ZV_OK);
    EXPECT_NE(a, b);
}

TEST_F(RandomProcess, ParentAndForkedChildNeverShareOutput) {
    Bytes warm(16);
    ASSERT_EQ(zv_random_fast(warm.data(), warm.size()), ZV_OK);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        std::uint8_t out[32];
        const bool ok = zv_random_fast(out, sizeof out) == ZV_OK &&
                        write(fds[1], out, sizeof out) == sizeof out;
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    Bytes child(32);
    ASSERT_EQ(read(fds[0], child.data(), child.size()), 32);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Bytes parent(32);
    ASSERT_EQ(zv_random_fast(parent.data(), parent.size()), ZV_OK);
    EXPECT_NE(child, parent);
}

TEST_F(RandomProcess, EntropyReportArguments) {
    EXPECT_EQ(zv_entropy_min_live(), 3);
    std::uint8_t rec[16];
    EXPECT_EQ(zv_entropy_last_report(rec, 15), ZV_ERR_BUFFER);
    Bytes out(42, 0xEE);
    size_t len = 99;
    EXPECT_EQ(zv_entropy_sources(out.data(), 41, &len), ZV_ERR_BUFFER);
    EXPECT_EQ(out, Bytes(42, 0xEE));
    EXPECT_EQ(len, 99u);
    ASSERT_EQ(zv_entropy_sources(out.data(), out.size(), &len), ZV_OK);
    EXPECT_EQ(len, 42u);
    const int nominal[] = {4, 256, 128, 64, 32, 32};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[7 * i] | out[7 * i + 1] << 8, nominal[i]) << i;
}

// From here on the operating system's generator answers every request with
// an I/O error.
bool refuse_os_random() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The exit code: 0 when a media put without a seed answered ZV_ERR_NO_SEED.
int media_put_without_a_seed() {
    char dir[] = "/tmp/zv-media-seed-XXXXXX";
    if (mkdtemp(dir) == nullptr || !refuse_os_random()) return 1;
    const std::uint8_t key[32] = {1}, vault[32] = {2}, data[4] = {3};
    std::uint8_t buf[12];
    if (zv_random_fast(buf, sizeof buf) != ZV_ERR_NO_SEED) return 2;
    const int32_t rc = zv_archive_put_media(dir, "c", "m", key, vault, data, sizeof data);
    if (std::system((std::string("rm -rf ") + dir).c_str()) != 0) return 4;
    return rc == ZV_ERR_NO_SEED ? 0 : 3;
}

TEST_F(RandomProcess, MediaPutWithoutASeedAnswersNoSeedNotAFileError) {
    EXPECT_EXIT(std::_Exit(media_put_without_a_seed()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
