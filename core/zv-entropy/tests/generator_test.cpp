// The generator's reseed state machine, with a seed source and a background
// starter the test controls.
#include "core/zv-entropy/generator.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zavrona/status.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace ze = zv::entropy;
using Bytes = std::vector<std::uint8_t>;

ze::SeedPoolResult seed_result(bool ok, std::uint8_t n) {
    ze::SeedPoolResult r;
    r.ok = ok;
    r.kind = ze::kOsFailed;
    for (std::size_t i = 0; i < 32; ++i) r.seed[i] = static_cast<std::uint8_t>(n + i);
    return r;
}

// Background bodies are kept here and run when the test says so.
struct Controlled {
    std::atomic<bool> seed_ok{true};
    std::atomic<int> seeds{0};
    std::vector<std::function<void()>> pending;
    bool can_start = true;
    int started = 0;
    std::chrono::milliseconds wait{0};

    ze::FastGenerator& make() {
        return ze::FastGenerator::create(
            {[this] { return seed_result(seed_ok.load(), static_cast<std::uint8_t>(++seeds)); },
             [this](std::function<void()> body) {
                 if (!can_start) return false;
                 ++started;
                 pending.push_back(std::move(body));
                 return true;
             },
             wait});
    }
    void run_pending() {
        for (auto& b : pending) b();
        pending.clear();
    }
};

int call(ze::FastGenerator& g, std::size_t len = 16) {
    Bytes out(len);
    return g.fill(out.data(), out.size());
}

void advance_to(ze::FastGenerator& g, std::uint64_t counter) {
    while (g.reseed_counter() < counter) ASSERT_EQ(call(g), ZV_OK);
}

TEST(Generator, NeverInstantiatesWithoutASeed) {
    Controlled c;
    c.seed_ok = false;
    auto& g = c.make();
    for (int i = 0; i < 3; ++i) {
        Bytes out(8, 0xEE);
        EXPECT_EQ(g.fill(out.data(), out.size()), ZV_ERR_NO_SEED);
        EXPECT_EQ(out, Bytes(8, 0xEE));
    }
    EXPECT_EQ(c.seeds, 3);  // every call tries again
    c.seed_ok = true;
    EXPECT_EQ(call(g), ZV_OK);
}

TEST(Generator, RequestsAt3072TakesFrom4096AndStopsAt16384WithoutAResult) {
    Controlled c;
    c.wait = std::chrono::milliseconds(5);  // the reseed never lands by itself here
    auto& g = c.make();
    advance_to(g, ze::kReseedRequestAt);
    EXPECT_EQ(c.started, 0);
    ASSERT_EQ(call(g), ZV_OK);  // served at 3072: the request goes out
    EXPECT_EQ(c.started, 1);
    EXPECT_TRUE(g.reseed_in_flight());
    advance_to(g, ze::kReseedHardLimit);
    EXPECT_EQ(c.started, 1);  // one reseed at a time
    Bytes out(8, 0xEE);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.fill(out.data(), out.size()), ZV_ERR_NO_SEED);
        EXPECT_EQ(g.reseed_counter(), ze::kReseedHardLimit);
    }
    EXPECT_EQ(out, Bytes(8, 0xEE));
    c.run_pending();
    EXPECT_FALSE(g.reseed_in_flight());
    ASSERT_EQ(call(g), ZV_OK);
    EXPECT_EQ(g.reseed_counter(), 1u);
}

TEST(Generator, AtTheHardLimitACallWaitsForTheReseedInFlight) {
    Controlled c;
    c.wait = std::chrono::seconds(30);
    auto& g = c.make();
    advance_to(g, ze::kReseedHardLimit);
    ASSERT_TRUE(g.reseed_in_flight());
    // The reseed lands while the call waits (or just before it starts):
    // either way the call is served from the fresh seed.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.run_pending();
    });
    Bytes out(8, 0xEE);
    EXPECT_EQ(g.fill(out.data(), out.size()), ZV_OK);
    late.join();
    EXPECT_NE(out, Bytes(8, 0xEE));
    EXPECT_EQ(g.reseed_counter(), 1u);
}

TEST(Generator, AReadySeedIsTakenAt4096) {
    Controlled c;
    auto& g = c.make();
    advance_to(g, ze::kReseedRequestAt + 1);
    c.run_pending();
    advance_to(g, ze::kReseedTakeAt);
    ASSERT_EQ(call(g), ZV_OK);
    EXPECT_EQ(g.reseed_counter(), 1u);
}

TEST(Generator, ABackgroundFailureCostsExactlyOneCall) {
    Controlled c;
    auto& g = c.make();
    advance_to(g, ze::kReseedRequestAt + 1);
    c.seed_ok = false;
    c.run_pending();
    advance_to(g, ze::kReseedTakeAt);
    EXPECT_EQ(call(g), ZV_ERR_NO_SEED);
    c.seed_ok = true;
    ASSERT_EQ(call(g), ZV_OK);  // and this one asks for a new reseed
    EXPECT_EQ(c.started, 2);
    c.run_pending();
    ASSERT_EQ(call(g), ZV_OK);
    EXPECT_EQ(g.reseed_counter(), 1u);
}

TEST(Generator, WithoutABackgroundThreadTheCallerSeedsInline) {
    Controlled c;
    c.can_start = false;
    auto& g = c.make();
    advance_to(g, ze::kReseedRequestAt);
    const int before = c.seeds;
    ASSERT_EQ(call(g), ZV_OK);
    EXPECT_EQ(c.seeds, before + 1);
    EXPECT_FALSE(g.reseed_in_flight());
    advance_to(g, ze::kReseedTakeAt);
    ASSERT_EQ(call(g), ZV_OK);
    EXPECT_EQ(g.reseed_counter(), 1u);
}

TEST(Generator, LengthsAndBlockBoundaries) {
    Controlled c;
    auto& g = c.make();
    Bytes out(1025, 0xEE);
    EXPECT_EQ(g.fill(out.data(), 0), ZV_ERR_ARG);
    EXPECT_EQ(g.fill(out.data(), 1025), ZV_ERR_ARG);
    EXPECT_EQ(g.fill(nullptr, 1), ZV_ERR_ARG);
    EXPECT_EQ(out, Bytes(1025, 0xEE));
    EXPECT_EQ(c.seeds, 0);  // bad arguments touch nothing
    for (std::size_t n : {1u, 31u, 32u, 33u, 1024u}) {
        Bytes a(n), b(n);
        ASSERT_EQ(g.fill(a.data(), n), ZV_OK);
        ASSERT_EQ(g.fill(b.data(), n), ZV_OK);
        if (n >= 8) {
            EXPECT_NE(a, b) << n;
        }
    }
}

// Reads what a forked child wrote into a pipe, and its exit status.
Bytes from_child(std::function<Bytes()> child_work, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Bytes out = child_work();
        const bool ok = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(ok ? 0 : 2);
    }
    close(fds[1]);
    Bytes got(4096);
    std::size_t have = 0;
    for (ssize_t n; (n = read(fds[0], got.data() + have, got.size() - have)) > 0;)
        have += static_cast<std::size_t>(n);
    close(fds[0]);
    got.resize(have);
    waitpid(pid, status, 0);
    return got;
}

TEST(Generator, AForkedChildReseedsAndDiverges) {
    Controlled c;
    auto& g = c.make();
    ASSERT_EQ(call(g), ZV_OK);
    int status = 0;
    const Bytes child = from_child(
        [&] {
            Bytes out(32);
            if (g.fill(out.data(), out.size()) != ZV_OK || c.seeds != 2) return Bytes{};
            return out;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Bytes parent(32);
    ASSERT_EQ(g.fill(parent.data(), parent.size()), ZV_OK);
    ASSERT_EQ(child.size(), 32u);
    EXPECT_NE(child, parent);
    EXPECT_EQ(c.seeds, 1);  // the parent did not reseed
}

TEST(Generator, AChildForkedDuringABackgroundReseedKeepsWorking) {
    // The background seeding blocks until released, in the parent only.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, parked = false;
    const pid_t parent_pid = getpid();
    std::atomic<int> seeds{0};
    auto& g = ze::FastGenerator::create(
        {[&] {
             const bool background = seeds++ >= 1 && getpid() == parent_pid;
             if (background) {
                 std::unique_lock<std::mutex> l(m);
                 parked = true;
                 cv.notify_all();
                 cv.wait(l, [&] { return release; });
             }
             return seed_result(true, static_cast<std::uint8_t>(seeds.load()));
         },
         [](std::function<void()> body) {
             std::thread(std::move(body)).detach();
             return true;
         }});
    advance_to(g, ze::kReseedRequestAt + 1);
    ASSERT_TRUE(g.reseed_in_flight());
    {
        // Fork only once the reseed thread sits in its wait, not inside the
        // allocator: a sanitiser's allocator lock would not survive the fork.
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return parked; });
    }
    int status = 0;
    const Bytes verdict = from_child(
        [&] {
            if (g.reseed_in_flight()) return Bytes{'f'};
            // Far past the hard limit: the child must reseed on its own.
            for (std::uint64_t i = 0; i < ze::kReseedHardLimit + 100; ++i)
                if (call(g, 12) != ZV_OK) return Bytes{'x'};
            return Bytes{'k'};
        },
        &status);
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(verdict, Bytes{'k'});
    while (g.reseed_in_flight()) std::this_thread::yield();
}

// Runs `body` as process 1 of a new pid namespace and answers its exit code;
// 90 when no pid namespace can be made here.
int as_init_of_new_pid_namespace(const std::function<int()>& body) {
    const pid_t helper = fork();
    if (helper == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(90);
        const pid_t init = fork();
        if (init < 0) _exit(90);
        if (init == 0) _exit(body());
        int st = 0;
        _exit(waitpid(init, &st, 0) == init && WIFEXITED(st) ? WEXITSTATUS(st) : 91);
    }
    int st = 0;
    if (waitpid(helper, &st, 0) != helper || !WIFEXITED(st)) return 92;
    return WEXITSTATUS(st);
}

// In a child that got the process id its generator was seeded under: 0 when
// its first call reseeded, 1 when it went on with the parent's state.
int first_call_reseeds(Controlled& c, ze::FastGenerator& g) {
    const int before = c.seeds;
    if (call(g) != ZV_OK) return 1;
    return c.seeds == before + 1 && g.reseed_counter() == 1 ? 0 : 1;
}

TEST(Generator, AChildWithItsParentsProcessIdInANewPidNamespaceReseeds) {
    const int rc = as_init_of_new_pid_namespace([] {
        Controlled c;
        auto& g = c.make();
        for (int i = 0; i < 3; ++i)
            if (call(g) != ZV_OK) return 1;
        // Seeded as process 1; the child is process 1 of the next namespace.
        return as_init_of_new_pid_namespace(
            [&] { return getpid() == 1 ? first_call_reseeds(c, g) : 3; });
    });
    if (rc == 90) GTEST_SKIP() << "no pid namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(Generator, AChildThatReusesTheSeedingProcessIdReseeds) {
    const int rc = as_init_of_new_pid_namespace([] {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        Controlled c;
        const pid_t seeder = fork();
        if (seeder == 0) {
            auto& g = c.make();
            for (int i = 0; i < 3; ++i)
                if (call(g) != ZV_OK) _exit(1);
            const pid_t seeder_pid = getpid();
            if (fork() == 0) {
                // The heir waits until the seeder is gone, then has its
                // process id handed out again, to a child of its own.
                while (kill(seeder_pid, 0) == 0 || errno != ESRCH) std::this_thread::yield();
                char verdict = 'x';
                if (FILE* f = std::fopen("/proc/sys/kernel/ns_last_pid", "w")) {
                    std::fprintf(f, "%d", seeder_pid - 1);
                    if (std::fclose(f) == 0) {
                        const pid_t reuser = fork();
                        if (reuser == 0)
                            _exit(getpid() == seeder_pid ? first_call_reseeds(c, g) : 3);
                        int st = 0;
                        if (reuser > 0 && waitpid(reuser, &st, 0) == reuser && WIFEXITED(st))
                            verdict = static_cast<char>('0' + WEXITSTATUS(st));
                    }
                }
                _exit(write(fds[1], &verdict, 1) == 1 ? 0 : 1);
            }
            _exit(0);
        }
        close(fds[1]);
        int st = 0;
        waitpid(seeder, &st, 0);  // frees the seeder's process id
        char verdict = 'x';
        if (read(fds[0], &verdict, 1) != 1) return 1;
        return verdict == '0' ? 0 : 1;
    });
    if (rc == 90) GTEST_SKIP() << "no pid namespace here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
