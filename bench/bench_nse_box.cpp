// The notification service's box walk: the search for a letter's sealing
// minute when no key of the day opens it (with the walk's key cache, with the
// one-letter search, and with bare OpenSSL over the same keys), and a whole
// walk of 50 pipes whose page holds 128 letters, half of them unopenable,
// against the loopback fake relay: its time, how far it runs past its
// deadline, how many letters it handled and its peak private memory.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/services.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "shared/context.h"
#include "shared/letters/letter_open.h"
#include "shared/letters/wake_payload.h"
#include "tests/support/fake_relay.h"
#include "tests/support/temp_dir.h"

namespace {

using zv::letters::Bytes;
using namespace std::chrono_literals;

constexpr std::int64_t kRef = 20800LL * 86400 + 9 * 3600 + 17;
const std::uint8_t kAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

Bytes seal_at(const Bytes& secret, std::int64_t minute, const Bytes& payload) {
    zv::letters::RatchetMemo memo;
    const auto key = zv::letters::pipeKey(memo.dayKey(secret, minute / 1440), minute);
    return *zv::letters::sealWithFreshNonce(key.span(), payload);
}

const Bytes& payload() {
    static const Bytes p = *zv::letters::padTo2048(zv::letters::wakeBody({"m", "t"}));
    return p;
}

// Sealed under a secret the walker does not hold.
Bytes unopenable() {
    return seal_at(Bytes(32, 0xEE), kRef / 60, payload());
}

void BM_unopenable_walk_keys(benchmark::State& st) {
    const Bytes secret(32, 1), env = unopenable();
    zv::letters::RatchetMemo memo;
    zv::nse::WalkKeys keys(memo);
    for (auto _ : st) benchmark::DoNotOptimize(keys.open(env, secret, kRef).letter);
}

// A fresh cache for every letter: what a letter costs whose secret-days the
// walk has not met yet (or has let go).
void BM_unopenable_walk_keys_cold(benchmark::State& st) {
    const Bytes secret(32, 1), env = unopenable();
    zv::letters::RatchetMemo memo;
    for (auto _ : st) {
        zv::nse::WalkKeys keys(memo);
        benchmark::DoNotOptimize(keys.open(env, secret, kRef).letter);
    }
}

void BM_unopenable_naive(benchmark::State& st) {
    const Bytes secret(32, 1), env = unopenable();
    zv::letters::RatchetMemo memo;
    for (auto _ : st)
        benchmark::DoNotOptimize(zv::letters::openWithinADay(memo, env, secret, kRef).letter);
}

// The 1,442 attempts alone, with bare OpenSSL over keys derived beforehand
// (as the walk's cache keeps them), each checking the tag before anything is
// decrypted, as the walk does: the raw library path of the search.
struct RawSearch {
    std::vector<std::array<std::uint8_t, 32>> keys;
    explicit RawSearch(const Bytes& secret) {
        zv::letters::RatchetMemo memo;
        const std::int64_t m = kRef / 60;
        std::vector<std::int64_t> order = {m, m - 1, m + 1};
        for (std::int64_t i = 2; i <= 1440; ++i) order.push_back(m - i);
        for (const std::int64_t e : order)
            keys.push_back(zv::letters::pipeKey(memo.dayKey(secret, e / 1440), e).bytes);
    }
    bool run(const Bytes& env) const {
        const std::size_t n = env.size() - 28;
        for (const auto& k : keys)
            if (zv::bench::raw_tag_matches(k.data(), env.data(), kAd, sizeof kAd, env.data() + 12,
                                           n)) {
                std::vector<std::uint8_t> out(n);
                return zv::bench::raw_open(k.data(), env.data(), kAd, sizeof kAd, env.data() + 12,
                                           n, out.data());
            }
        return false;
    }
};

void BM_unopenable_raw(benchmark::State& st) {
    const Bytes secret(32, 1), env = unopenable();
    const RawSearch search(secret);
    for (auto _ : st) benchmark::DoNotOptimize(search.run(env));
}

// RssAnon + VmSwap of this process, in KiB.
long private_kib() {
    std::ifstream in("/proc/self/status");
    long total = 0;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("RssAnon:") || line.starts_with("VmSwap:"))
            total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return total;
}

std::vector<Bytes> pipe_keys() {
    std::vector<Bytes> keys;
    for (int i = 0; i < 50; ++i) keys.push_back(Bytes(32, static_cast<std::uint8_t>(i + 1)));
    return keys;
}

// The relay runs in a child process of its own, so that the walker's memory
// figures hold the walk alone. It stores 128 letters under today's tags of
// the first page, every other one sealed by a secret nobody here holds.
class ChildRelay {
  public:
    explicit ChildRelay(std::int64_t now) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            zv::test::FakeRelay relay;
            const std::int64_t day = now / 86400;
            const auto keys = pipe_keys();
            zv::letters::RatchetMemo memo;
            for (int i = 0; i < 128; ++i) {
                const Bytes& secret = keys[static_cast<std::size_t>(i % 32)];
                const std::string conv = zv::letters::wakeConvTag(memo.dayKey(secret, day), day);
                const Bytes letter = *zv::letters::padTo2048(
                    zv::letters::wakeBody({"m-" + std::to_string(i), "hello"}));
                const Bytes env = i % 2 == 0 ? seal_at(secret, now / 60, letter)
                                             : seal_at(Bytes(32, 0xEE), now / 60, letter);
                relay.add_letter({conv, zv::text::base64_encode(env), now, "", ""});
            }
            const std::uint16_t port = relay.port();
            if (::write(fds[1], &port, sizeof port) != sizeof port) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        std::uint16_t port = 0;
        if (pid_ < 0 || ::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
        ::close(fds[0]);
        base_ = "http://127.0.0.1:" + std::to_string(port);
    }
    ChildRelay(const ChildRelay&) = delete;
    ChildRelay& operator=(const ChildRelay&) = delete;
    ~ChildRelay() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& base() const { return base_; }

  private:
    pid_t pid_ = -1;
    std::string base_;
};

struct WalkRig {
    zv::test::TempDir tmp{"zv-bench-box"};
    std::int64_t now = zv::clock::unix_seconds(zv::clock::system_clock().wall());
    ChildRelay relay{now};
    zv::settings::MapSettings settings;
    std::shared_ptr<zv::store::MemoryItemStore> store =
        std::make_shared<zv::store::MemoryItemStore>();
    std::unique_ptr<zv::shared::Context> ctx;

    WalkRig() {
        zv::shared::ContextParts p;
        p.settings = &settings;
        p.user_defaults = &settings;
        p.bundle_id = "orvel.zavrona.app.nse";
        p.kind = zv::shared::ExtensionKind::nse;
        p.store = store;
        p.containers = zv::container::AppGroupContainers(tmp.path / "groups");
        p.no_documents_dir = true;
        p.preferred_languages = std::vector<std::string>{"en"};
        zv::http::CurlOptions o;
        o.allow_loopback_http = true;
        p.http = std::shared_ptr<zv::http::Client>(zv::http::make_curl_client(o));
        ctx = std::make_unique<zv::shared::Context>(std::move(p));
        zv::json::Json secrets = zv::json::Json::object();
        const auto keys = pipe_keys();
        for (std::size_t i = 0; i < keys.size(); ++i)
            secrets["peer-" + std::to_string(100 + i)] = zv::text::base64_encode(keys[i]);
        put("nsePipeSecrets", secrets.dump());
        put("wakeBase", relay.base());
        put("wakeMyAddr", "me");
    }
    void put(std::string_view n, std::string_view v) { store->write(n, zv::text::as_bytes(v)); }
};

struct WalkFigures {
    double seconds = 0, overshoot = 0, handled = 0, unopened = 0, peak_kib = 0, base_kib = 0;
};

WalkFigures walk_once(WalkRig& rig, std::chrono::milliseconds budget) {
    rig.store->write("nseInbox", zv::text::as_bytes("[]"));
    std::atomic<bool> done{false};
    std::atomic<long> peak{private_kib()};
    WalkFigures f;
    f.base_kib = static_cast<double>(peak.load());
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), private_kib());
            std::this_thread::sleep_for(2ms);
        }
    });
    zv::nse::BoxWalkStats stats;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = rig.ctx->clock().wall() + budget;
    zv::nse::walkBox(*rig.ctx, deadline, &stats);
    const auto end_wall = rig.ctx->clock().wall();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    f.overshoot = std::max(0.0, std::chrono::duration<double>(end_wall - deadline).count());
    f.handled = static_cast<double>(stats.handled);
    f.unopened = static_cast<double>(stats.unopened);
    f.peak_kib = static_cast<double>(std::max(peak.load(), private_kib()));
    return f;
}

void report(benchmark::State& st, const WalkFigures& f) {
    st.counters["walk_s"] = f.seconds;
    st.counters["past_deadline_s"] = f.overshoot;
    st.counters["handled"] = f.handled;
    st.counters["unopened"] = f.unopened;
    st.counters["peak_private_KiB"] = f.peak_kib;
    st.counters["grew_KiB"] = f.peak_kib - f.base_kib;
}

// The walk with its job deadline of 6 s, and with one too short to finish.
void BM_box_walk(benchmark::State& st) {
    WalkRig rig;
    // The worst of the iterations; the first one also builds the caches.
    WalkFigures worst;
    for (auto _ : st) {
        const WalkFigures f = walk_once(rig, std::chrono::milliseconds(st.range(0)));
        worst.seconds = std::max(worst.seconds, f.seconds);
        worst.overshoot = std::max(worst.overshoot, f.overshoot);
        worst.handled = f.handled;
        worst.unopened = f.unopened;
        if (f.peak_kib - f.base_kib > worst.peak_kib - worst.base_kib) {
            worst.peak_kib = f.peak_kib;
            worst.base_kib = f.base_kib;
        }
    }
    report(st, worst);
}

}  // namespace

BENCHMARK(BM_unopenable_walk_keys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unopenable_walk_keys_cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unopenable_naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unopenable_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_box_walk)
    ->Arg(6000)
    ->Arg(150)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, [](const zv::bench::RatioReporter&) {
        // One unopenable letter, timed call by call in turns; the throughput
        // ratio is the other path's time over ours.
        const Bytes secret(32, 1), env = unopenable();
        zv::letters::RatchetMemo memo;
        zv::nse::WalkKeys keys(memo);
        const RawSearch raw(secret);
        std::printf("\nunopenable letter, the full one-day search:\n");
        zv::bench::paired_ratio(
            "walk keys vs naive search", 40,
            [&] { benchmark::DoNotOptimize(keys.open(env, secret, kRef).letter); },
            [&] {
                benchmark::DoNotOptimize(
                    zv::letters::openWithinADay(memo, env, secret, kRef).letter);
            });
        zv::bench::paired_ratio(
            "walk keys vs raw search", 40,
            [&] { benchmark::DoNotOptimize(keys.open(env, secret, kRef).letter); },
            [&] { benchmark::DoNotOptimize(raw.run(env)); });
    });
}
