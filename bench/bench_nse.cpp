// The notification service end to end as a process, and its envelope opening.
//
// BM_PushProcess_zv runs the real ZavronaNSE program on a push whose envelope
// opens in the current minute, with 50 pipe secrets, a box walk that meets 128
// letters and an outgoing hand-over of six letters against the loopback fake
// relay; it reports the time to the hand-back line and the peak private memory
// (RssAnon + VmSwap) of the process. BM_BlankPush_zv is the program on a push
// with no envelope into an empty container and store: what every push pays to
// start. BM_ProcessStart_raw is the floor under both: starting and reaping a
// process that does nothing.
//
// BM_OpenNoMatch_zv tries an envelope that no secret opens against 50 secrets
// over the 10 candidate minutes (the worst push); BM_OpenNoMatch_raw is the
// same 500 tries as bare OpenSSL doing what ours does: the day keys kept, each
// minute's key hashed, and the tag checked before anything is decrypted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZavronaNSE/box/services.h"
#include "platform/crypto/aead.h"
#include "platform/files/files.h"
#include "platform/footprint/footprint.h"
#include "platform/settings/settings.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "shared/context.h"
#include "shared/identity.h"
#include "shared/items.h"
#include "shared/letters/letter_keys.h"
#include "shared/letters/wake_payload.h"
#include "tests/support/fake_relay.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zv::json::Json;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSecrets = 50;
constexpr int kBoxLetters = 128;
constexpr int kOutboxLetters = 6;

Bytes secretOf(int i) {
    const std::string s = "pipe secret number " + std::to_string(i);
    return Bytes(s.begin(), s.end());
}
std::string pipeName(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "conv-%02d", i);
    return b;
}

Bytes sealAt(zv::letters::ByteView secret, std::int64_t minute,
             std::initializer_list<std::string_view> fields) {
    zv::letters::RatchetMemo memo;
    const auto key = zv::letters::pipeKey(memo.dayKey(secret, minute / 1440), minute);
    return *zv::letters::sealWithFreshNonce(key.span(),
                                            *zv::letters::padTo2048(zv::letters::wakeBody(fields)));
}

std::unique_ptr<zv::shared::Context> contextOver(zv::settings::MapSettings& s,
                                                 const fs::path& root) {
    s.set("ZAVRONA_APP_GROUP_DIR", (root / "groups").string());
    s.set("ZAVRONA_KEYCHAIN_DIR", (root / "store").string());
    zv::shared::ContextParts parts;
    parts.settings = &s;
    parts.user_defaults = &s;
    parts.kind = zv::shared::ExtensionKind::nse;
    parts.bundle_id = "orvel.zavrona.app.NotificationService";
    return std::make_unique<zv::shared::Context>(parts);
}

// The template container and store every run starts from, the relay with
// its stored letters, and the push file. Never destroyed.
struct World {
    zv::test::TempDir dir{"zv-bench-nse"};
    zv::test::FakeRelay relay;
    zv::settings::MapSettings settings;
    std::unique_ptr<zv::shared::Context> ctx;
    fs::path push;
    fs::path blankPush;

    World() {
        ctx = contextOver(settings, dir.path / "template");
        auto set = [&](std::string_view name, const std::string& v) {
            zv::shared::setSharedItem(*ctx, name, v);
        };
        Json secrets = Json::object();
        for (int i = 0; i < kSecrets; ++i)
            secrets[pipeName(i)] = zv::text::base64_encode(secretOf(i));
        set("nsePipeSecrets", secrets.dump());
        set("wakeBases", Json::array({relay.base()}).dump());
        set("wakeBase", relay.base());
        set("wakeMyAddr", "my-address");
        set("wakeMyName", "Me");
        // The main application names every conversation it knows.
        set("noticeAliases", Json{{"n:00000000000000000000000000000007", pipeName(7)}}.dump());
        const Bytes outboxKey(32, 0x42);
        zv::shared::setSharedItem(*ctx, "zv.outbox.key", outboxKey);

        const std::int64_t now = std::time(nullptr);
        const std::int64_t minute = now / 60;
        zv::letters::RatchetMemo memo;
        for (int i = 0; i < kBoxLetters; ++i) {
            const auto secret = secretOf(i % kSecrets);
            const auto env =
                sealAt(secret, minute,
                       {"box-" + std::to_string(i), "letter from the box " + std::to_string(i),
                        "Sender", "", "", "", "", ""});
            const std::int64_t day = minute / 1440;
            relay.add_letter({zv::letters::wakeConvTag(memo.dayKey(secret, day), day),
                              zv::text::base64_encode(env), now, "", ""});
        }

        Json items = Json::array();
        for (int i = 0; i < kOutboxLetters; ++i)
            items.push_back({{"to", pipeName(0)},
                             {"chat", pipeName(0)},
                             {"mid", "out-" + std::to_string(i)},
                             {"text", "queued letter " + std::to_string(i)},
                             {"silent", false},
                             {"since", static_cast<double>(now - 100 + i)},
                             {"tries", 0},
                             {"lastTry", 0.0},
                             {"kind", "letter"}});
        const std::array<std::uint8_t, 12> nonce{7};
        const auto plain = items.dump();
        const auto sealed = zv::crypto::chacha_seal_combined(
            std::span<const std::uint8_t, 32>(outboxKey.data(), 32), nonce,
            zv::text::as_bytes(plain), zv::text::as_bytes("zv.outbox"));
        const auto group = *zv::shared::appGroupFolder(*ctx, "delivery");
        zv::files::write_file_atomic(group / "pending.sealed", *sealed);

        const auto env =
            sealAt(secretOf(7), minute,
                   {"push-mid-0001", "hello from a push", "@Anna", "", "", "", "", ""});
        const Json request{
            {"identifier", "bench-push"},
            {"content",
             {{"title", ""},
              {"body", ""},
              {"userInfo",
               {{"env", zv::text::base64_encode(env)}, {"mid", "push-mid-0001"}, {"at", now}}}}}};
        push = dir.path / "push.json";
        std::ofstream(push) << request.dump();
        blankPush = dir.path / "blank.json";
        std::ofstream(blankPush)
            << Json{{"identifier", "bench-blank"},
                    {"content", {{"title", ""}, {"body", ""}, {"userInfo", Json::object()}}}}
                   .dump();
    }
};

World*& worldMade() {
    static World* w = nullptr;
    return w;
}

// Made on first use and kept to the end: the relay's threads serve it.
World& world() {
    if (!worldMade()) worldMade() = new World();
    return *worldMade();
}

struct ProcessRun {
    double handbackMs = 0;
    double exitMs = 0;
    std::uint64_t peakPrivateBytes = 0;
    bool oneLine = false;
};

std::uint64_t privateBytesOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string status(std::istreambuf_iterator<char>(in), {});
    return zv::footprint::private_bytes_of_status(status).value_or(0);
}

// Starts the program with stdin from `input` and stdout into a pipe, and
// watches its memory until it ends.
ProcessRun spawnAndWatch(const char* program, const std::vector<std::string>& env,
                         const fs::path& input, bool sample) {
    ProcessRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> envText(env);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return run;
    }
    std::string text;
    bool open = true;
    for (;;) {
        if (sample) run.peakPrivateBytes = std::max(run.peakPrivateBytes, privateBytesOf(pid));
        if (open) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                char buf[4096];
                const ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n <= 0) {
                    open = false;
                } else {
                    if (text.empty() || text.find('\n') == std::string::npos) {
                        text.append(buf, static_cast<std::size_t>(n));
                        if (text.find('\n') != std::string::npos)
                            run.handbackMs = std::chrono::duration<double, std::milli>(
                                                 std::chrono::steady_clock::now() - t0)
                                                 .count();
                    } else {
                        text.append(buf, static_cast<std::size_t>(n));
                    }
                }
            }
        } else {
            ::usleep(500);
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    run.exitMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ::close(out[0]);
    run.oneLine = std::count(text.begin(), text.end(), '\n') == 1;
    return run;
}

double& handbackMedianMs() {
    static double ms = 0;
    return ms;
}
double& blankHandbackMedianMs() {
    static double ms = 0;
    return ms;
}

void freshRun(const fs::path& runDir) {
    std::error_code ec;
    fs::remove_all(runDir, ec);
    fs::copy(world().dir.path / "template", runDir, fs::copy_options::recursive, ec);
}

void BM_PushProcess_zv(benchmark::State& state) {
    auto& w = world();
    const auto runDir = w.dir.path / "run";
    const std::vector<std::string> env{"ZAVRONA_APP_GROUP_DIR=" + (runDir / "groups").string(),
                                       "ZAVRONA_KEYCHAIN_DIR=" + (runDir / "store").string(),
                                       "ZAVRONA_HTTP_LOOPBACK=1", "ZAVRONA_NSE_GRACE_MS=0"};
    std::vector<double> handback, exits;
    std::uint64_t peak = 0;
    std::size_t wakes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshRun(runDir);
        w.relay.reset_log();
        state.ResumeTiming();
        const auto r = spawnAndWatch(ZV_NSE_PROGRAM, env, w.push, true);
        if (!r.oneLine) state.SkipWithError("the program did not write exactly one line");
        handback.push_back(r.handbackMs);
        exits.push_back(r.exitMs);
        peak = std::max(peak, r.peakPrivateBytes);
        wakes = w.relay.requests("/wake").size();
    }
    std::sort(handback.begin(), handback.end());
    std::sort(exits.begin(), exits.end());
    state.counters["handback_ms_median"] = handback[handback.size() / 2];
    state.counters["handback_ms_max"] = handback.back();
    state.counters["exit_ms_median"] = exits[exits.size() / 2];
    state.counters["exit_ms_max"] = exits.back();
    handbackMedianMs() = handback[handback.size() / 2];
    state.counters["peak_private_kb"] = static_cast<double>(peak / 1024);
    state.counters["wakes_posted"] = static_cast<double>(wakes);
    state.counters["fetches"] = static_cast<double>(w.relay.requests("/fetch").size());
}
BENCHMARK(BM_PushProcess_zv)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_BlankPush_zv(benchmark::State& state) {
    auto& w = world();
    const auto runDir = w.dir.path / "blank";
    const std::vector<std::string> env{"ZAVRONA_APP_GROUP_DIR=" + (runDir / "groups").string(),
                                       "ZAVRONA_KEYCHAIN_DIR=" + (runDir / "store").string(),
                                       "ZAVRONA_NSE_GRACE_MS=0"};
    std::vector<double> handback;
    std::uint64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(runDir, ec);
        state.ResumeTiming();
        const auto r = spawnAndWatch(ZV_NSE_PROGRAM, env, w.blankPush, true);
        if (!r.oneLine) state.SkipWithError("the program did not write exactly one line");
        handback.push_back(r.handbackMs);
        peak = std::max(peak, r.peakPrivateBytes);
    }
    std::sort(handback.begin(), handback.end());
    state.counters["handback_ms_median"] = handback[handback.size() / 2];
    state.counters["handback_ms_max"] = handback.back();
    state.counters["peak_private_kb"] = static_cast<double>(peak / 1024);
    blankHandbackMedianMs() = handback[handback.size() / 2];
}
BENCHMARK(BM_BlankPush_zv)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ProcessStart_raw(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) spawnAndWatch("/bin/true", {}, w.push, false);
}
BENCHMARK(BM_ProcessStart_raw)->Unit(benchmark::kMillisecond)->Iterations(15);

// An envelope of the right length that no secret opens; the send time puts
// ten minutes in the candidate list.
struct Opening {
    zv::settings::MapSettings settings;
    std::unique_ptr<zv::shared::Context> ctx;
    Bytes envelope;
    std::int64_t sentAt;
    Opening() {
        ctx = contextOver(settings, world().dir.path / "opening");
        Json secrets = Json::object();
        for (int i = 0; i < kSecrets; ++i)
            secrets[pipeName(i)] = zv::text::base64_encode(secretOf(i));
        zv::shared::setSharedItem(*ctx, "nsePipeSecrets", secrets.dump());
        envelope = sealAt(zv::text::as_bytes("a secret nobody here has"), std::time(nullptr) / 60,
                          {"m", "t", "", "", "", "", "", ""});
        sentAt = std::time(nullptr) - 20 * 60;
    }
};

Opening& opening() {
    static auto* o = new Opening();
    return *o;
}

void BM_OpenNoMatch_zv(benchmark::State& state) {
    auto& o = opening();
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::nse::openPipeLetter(*o.ctx, o.envelope, o.sentAt));
    state.counters["tries"] = static_cast<double>(
        kSecrets * zv::nse::candidateMinutes(std::time(nullptr), o.sentAt).size());
}
BENCHMARK(BM_OpenNoMatch_zv)->Unit(benchmark::kMicrosecond);

void BM_OpenNoMatch_raw(benchmark::State& state) {
    auto& o = opening();
    struct Try {
        Bytes dayKey;
        std::uint8_t minute[8];
    };
    std::vector<Try> tries;
    for (int i = 0; i < kSecrets; ++i)
        for (const std::int64_t m : zv::nse::candidateMinutes(std::time(nullptr), o.sentAt)) {
            Try t;
            const auto dayKey = zv::letters::pipeRatchet(secretOf(i), m / 1440);
            t.dayKey.assign(dayKey.begin(), dayKey.end());
            for (int b = 0; b < 8; ++b)
                t.minute[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(m) >> (8 * b));
            tries.push_back(t);
        }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The label with its terminating zero, which is the separator.
    static const char kLabel[] = "zv-pipe-key";
    auto minuteKey = [&](const Try& t, std::uint8_t* key) {
        unsigned len = 0;
        zv::bench::must(md != nullptr &&
                            EVP_DigestInit_ex2(md, zv::bench::raw_sha256(), nullptr) == 1 &&
                            EVP_DigestUpdate(md, kLabel, sizeof kLabel) == 1 &&
                            EVP_DigestUpdate(md, t.dayKey.data(), t.dayKey.size()) == 1 &&
                            EVP_DigestUpdate(md, t.minute, sizeof t.minute) == 1 &&
                            EVP_DigestFinal_ex(md, key, &len) == 1,
                        "minute key");
    };
    {
        // The same key as ours derives, so a letter that fits would open.
        std::uint8_t key[32];
        minuteKey(tries.front(), key);
        const std::int64_t m = zv::nse::candidateMinutes(std::time(nullptr), o.sentAt).front();
        const auto ours = zv::letters::pipeKey(zv::letters::pipeRatchet(secretOf(0), m / 1440), m);
        zv::bench::must(std::equal(key, key + 32, ours.bytes.begin()), "minute key derivation");
    }
    const std::uint8_t ad[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};
    const std::size_t n = o.envelope.size() - 28;
    std::vector<std::uint8_t> plain(n);
    for (auto _ : state) {
        for (const Try& t : tries) {
            std::uint8_t key[32];
            minuteKey(t, key);
            if (zv::bench::raw_tag_matches(key, o.envelope.data(), ad, sizeof ad,
                                           o.envelope.data() + 12, n)) {
                benchmark::DoNotOptimize(zv::bench::raw_open(key, o.envelope.data(), ad, sizeof ad,
                                                             o.envelope.data() + 12, n,
                                                             plain.data()));
                break;
            }
        }
    }
    EVP_MD_CTX_free(md);
}
BENCHMARK(BM_OpenNoMatch_raw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = zv::bench::run_with_ratios(
        argc, argv, {{"BM_OpenNoMatch_zv", "BM_OpenNoMatch_raw"}},
        [](const zv::bench::RatioReporter& t) {
            double raw = 0;
            for (const char* name : {"BM_ProcessStart_raw", "BM_ProcessStart_raw/iterations:15"})
                if (raw == 0) raw = t.seconds(name) * 1000;
            auto line = [raw](const char* what, double ms) {
                if (raw > 0 && ms > 0)
                    std::printf("%-40s %12.3f   (hand-back %.1f ms, bare process %.2f ms)\n", what,
                                ms / raw, ms, raw);
            };
            line("push hand-back vs bare process", handbackMedianMs());
            line("blank push hand-back vs bare process", blankHandbackMedianMs());
        });
    // The world is never destroyed; its folder goes all the same.
    if (worldMade()) {
        std::error_code ec;
        fs::remove_all(worldMade()->dir.path, ec);
    }
    return rc;
}
