// Opening pipe letters (the minute search) and the ratchet memo against the
// bare OpenSSL calls they stand on, and a wake letter's build-seal-post path
// against a bare libcurl post of the same letter, all in one run; prints the
// ratios (raw time / our time) and what the worst case costs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/store/item_store.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "shared/letters/letter_open.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/wake_send.h"
#include "tests/support/fake_relay.h"

namespace {

using zv::letters::Bytes;

constexpr std::int64_t kRef =
    20800LL * 86400 + 9 * 3600 + 17;  // 09:00:17 of a day past the cut-over
const std::uint8_t kAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

const EVP_MD* md() {
    return zv::bench::raw_sha256();
}

std::vector<Bytes> secrets(std::size_t n) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Bytes(32, static_cast<std::uint8_t>(i + 1)));
    return out;
}

// Sealed by the last secret, `late` minutes before the reference, or by no
// secret at all when late < 0.
Bytes envelope(const std::vector<Bytes>& s, std::int64_t late) {
    const Bytes payload = *zv::letters::padTo2048(zv::letters::wakeBody({"m", "t"}));
    const Bytes other(32, 0xEE);
    const Bytes& secret = late < 0 ? other : s.back();
    const std::int64_t minute = kRef / 60 - (late < 0 ? 0 : late);
    zv::letters::RatchetMemo memo;
    const auto key = zv::letters::pipeKey(memo.dayKey(secret, minute / 1440), minute);
    return *zv::letters::sealWithFreshNonce(key.span(), payload);
}

std::int64_t late_of(std::int64_t arg) {
    return arg == 0 ? 0 : arg == 1 ? 1440 : -1;
}

// Cold: every search walks its day keys again (a fresh process, as the
// notification service is). Warm: the day keys are known from an earlier search.
template <bool kWarm>
void open_zv(benchmark::State& st) {
    const auto s = secrets(static_cast<std::size_t>(st.range(1)));
    const Bytes env = envelope(s, late_of(st.range(0)));
    zv::letters::RatchetMemo memo;
    if (kWarm)
        for (const auto& secret : s) zv::letters::openWithinADay(memo, env, secret, kRef);
    for (auto _ : st) {
        if (!kWarm) memo.clear();
        bool opened = false;
        for (const auto& secret : s)
            if (zv::letters::openWithinADay(memo, env, secret, kRef).letter) {
                opened = true;
                break;
            }
        if (opened != (st.range(0) != 2)) st.SkipWithError("wrong verdict");
        benchmark::DoNotOptimize(opened);
    }
}
void BM_open_zv_cold(benchmark::State& st) {
    open_zv<false>(st);
}
void BM_open_zv_warm(benchmark::State& st) {
    open_zv<true>(st);
}

// One SHA-256 context, kept and reused.
void raw_sha(std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t out[32]) {
    static EVP_MD_CTX* c = EVP_MD_CTX_new();
    unsigned n = 0;
    bool ok = c != nullptr && EVP_DigestInit_ex2(c, md(), nullptr) == 1;
    for (auto p : parts) ok = ok && EVP_DigestUpdate(c, p.data(), p.size()) == 1;
    zv::bench::must(ok && EVP_DigestFinal_ex(c, out, &n) == 1 && n == 32, "SHA-256");
}

bool raw_open(const std::uint8_t key[32], const Bytes& env, std::vector<std::uint8_t>& out) {
    return zv::bench::raw_open(key, env.data(), kAd, sizeof kAd, env.data() + 12, env.size() - 28,
                               out.data());
}

// The same search by hand: day keys chained, one hash and one AEAD open per
// minute, over contexts kept from call to call.
template <bool kWarm>
void open_raw(benchmark::State& st) {
    const auto s = secrets(static_cast<std::size_t>(st.range(1)));
    const Bytes env = envelope(s, late_of(st.range(0)));
    const std::string key_label("zv-pipe-key\0", 12), ratchet_label("zv-pipe-ratchet\0", 16);
    std::vector<std::uint8_t> out(env.size() - 28);
    const std::int64_t m = kRef / 60;
    auto day_key = [&](const Bytes& secret, std::int64_t day, std::uint8_t k[32]) {
        std::vector<std::uint8_t> v = secret;
        for (std::int64_t i = 0; i < day - 20754; ++i) {
            raw_sha({zv::text::as_bytes(ratchet_label), v}, k);
            v.assign(k, k + 32);
        }
    };
    std::vector<std::array<std::uint8_t, 64>> days(s.size());  // today's key, then yesterday's
    auto walk = [&] {
        for (std::size_t i = 0; i < s.size(); ++i) {
            day_key(s[i], m / 1440, days[i].data());
            day_key(s[i], m / 1440 - 1, days[i].data() + 32);
        }
    };
    if (kWarm) walk();
    std::vector<std::int64_t> order = {m, m - 1, m + 1};
    for (std::int64_t i = 2; i <= 1440; ++i) order.push_back(m - i);
    for (auto _ : st) {
        if (!kWarm) walk();
        bool opened = false;
        for (std::size_t i = 0; i < s.size() && !opened; ++i) {
            for (const std::int64_t e : order) {
                std::uint8_t le[8], key[32];
                for (int b = 0; b < 8; ++b)
                    le[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(e) >> (8 * b));
                raw_sha({zv::text::as_bytes(key_label),
                         {e / 1440 == m / 1440 ? days[i].data() : days[i].data() + 32, 32},
                         le},
                        key);
                if (raw_open(key, env, out)) {
                    opened = true;
                    break;
                }
            }
        }
        if (opened != (st.range(0) != 2)) st.SkipWithError("wrong verdict");
        benchmark::DoNotOptimize(opened);
    }
}
void BM_open_raw_cold(benchmark::State& st) {
    open_raw<false>(st);
}
void BM_open_raw_warm(benchmark::State& st) {
    open_raw<true>(st);
}

void BM_ratchet_cold(benchmark::State& st) {
    const Bytes s(32, 7);
    zv::letters::RatchetMemo memo;
    for (auto _ : st) {
        memo.clear();
        benchmark::DoNotOptimize(memo.dayKey(s, st.range(0)));
    }
}

void BM_ratchet_warm(benchmark::State& st) {
    const Bytes s(32, 7);
    zv::letters::RatchetMemo memo;
    memo.dayKey(s, st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(memo.dayKey(s, st.range(0)));
}

void BM_ratchet_raw(benchmark::State& st) {
    const Bytes s(32, 7);
    const std::string label("zv-pipe-ratchet\0", 16);
    const std::int64_t steps = std::min<std::int64_t>(st.range(0) - 20754, 36600);
    for (auto _ : st) {
        std::uint8_t k[32];
        std::vector<std::uint8_t> v = s;
        for (std::int64_t i = 0; i < steps; ++i) {
            raw_sha({zv::text::as_bytes(label), v}, k);
            v.assign(k, k + 32);
        }
        benchmark::DoNotOptimize(v);
    }
}

struct WakeRig {
    zv::test::FakeRelay relay;
    zv::store::MemoryItemStore store;
    std::unique_ptr<zv::http::Client> http;
    zv::relay::RelayDoors doors;
    zv::relay::RelayContext ctx;
    WakeRig() {
        zv::http::CurlOptions o;
        o.allow_loopback_http = true;
        http = zv::http::make_curl_client(o);
        auto put = [&](std::string_view n, std::string_view v) {
            store.write(n, zv::text::as_bytes(v));
        };
        put("wakeBases", "[\"" + relay.base() + "\"]");
        put("nsePipeSecrets", R"({"peer":"c2VjcmV0c2VjcmV0"})");
        put("wakeMyAddr", "me");
        put("wakeMyName", "Me");
        store.write("wakeMyAuthor", Bytes(32, 1));
        ctx.items = [this](std::string_view n) { return store.read(n); };
        ctx.http = http.get();
        ctx.doors = &doors;
    }
};

void BM_wake_zv(benchmark::State& st) {
    WakeRig rig;
    for (auto _ : st)
        if (!zv::relay::wakeRecipients(rig.ctx, "peer", "mid-1", "a short letter"))
            st.SkipWithError("not sent");
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

// A ready payload sealed by hand and posted over one reused libcurl handle.
void BM_wake_raw(benchmark::State& st) {
    WakeRig rig;
    const Bytes payload =
        *zv::letters::padTo2048(zv::letters::wakeBody({"mid-1", "a short letter", "Me", ""}));
    const std::uint8_t key[32] = {9};
    CURL* h = curl_easy_init();
    const std::string url = rig.relay.base() + "/wake";
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    zv::bench::must(h != nullptr && headers != nullptr &&
                        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK,
                    "curl set-up");
    for (auto _ : st) {
        std::uint8_t nonce[12] = {1};
        std::vector<std::uint8_t> sealed(12 + payload.size() + 16);
        std::memcpy(sealed.data(), nonce, 12);
        zv::bench::raw_seal(key, nonce, kAd, sizeof kAd, payload.data(), payload.size(),
                            sealed.data() + 12);
        const std::string body = zv::json::Json{
            {"conv", std::string(64, 'a')},
            {"from_id", std::string(64, 'b')},
            {"mid", "mid-1"},
            {"env", zv::text::base64_encode(
                        sealed)}}.dump();
        long status = 0;
        if (curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str()) != CURLE_OK ||
            curl_easy_perform(h) != CURLE_OK ||
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            st.SkipWithError("post failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

#define REPS Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", zv::bench::min_of)
#define OPEN_CASES ArgsProduct({{0, 1, 2}, {1, 50}})->Unit(benchmark::kMicrosecond)->REPS
BENCHMARK(BM_open_zv_cold)->OPEN_CASES;
BENCHMARK(BM_open_raw_cold)->OPEN_CASES;
BENCHMARK(BM_open_zv_warm)->OPEN_CASES;
BENCHMARK(BM_open_raw_warm)->OPEN_CASES;
BENCHMARK(BM_ratchet_cold)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond)->REPS;
BENCHMARK(BM_ratchet_warm)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond)->REPS;
BENCHMARK(BM_ratchet_raw)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond)->REPS;
BENCHMARK(BM_wake_zv)->Unit(benchmark::kMillisecond)->UseRealTime()->REPS;
BENCHMARK(BM_wake_raw)->Unit(benchmark::kMillisecond)->UseRealTime()->REPS;

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, [](const zv::bench::RatioReporter& t) {
        std::printf(
            "\nopenWithinADay, throughput ratio raw / ours (our time per search), both sides cold "
            "and both warm:\n");
        const char* cases[] = {"current minute", "1440 minutes late", "never opens"};
        for (int c = 0; c < 3; ++c)
            for (int n : {1, 50}) {
                const std::string args = std::to_string(c) + "/" + std::to_string(n);
                const auto cold =
                    t.pair_seconds("BM_open_zv_cold/" + args, "BM_open_raw_cold/" + args);
                const auto warm =
                    t.pair_seconds("BM_open_zv_warm/" + args, "BM_open_raw_warm/" + args);
                if (cold && warm)
                    std::printf("  %-18s %2d secret(s): cold %.3f (%.1f us)  warm %.3f (%.1f us)\n",
                                cases[c], n, cold->raw / cold->ours, cold->ours * 1e6,
                                warm->raw / warm->ours, warm->ours * 1e6);
            }
        std::printf("ratchet (raw chain / ours):\n");
        for (const std::string day : {"20760", "57354"}) {
            const double raw = t.seconds("BM_ratchet_raw/" + day),
                         cold = t.seconds("BM_ratchet_cold/" + day),
                         warm = t.seconds("BM_ratchet_warm/" + day);
            if (raw > 0 && cold > 0 && warm > 0)
                std::printf("  day %s: cold %.3f (%.1f us), warm %.1f (%.3f us)\n", day.c_str(),
                            raw / cold, cold * 1e6, raw / warm, warm * 1e6);
        }
        const double wake = t.seconds("BM_wake_zv"), wake_raw = t.seconds("BM_wake_raw");
        if (wake > 0 && wake_raw > 0)
            std::printf("wake letter build-seal-post, loopback (raw / ours): %.3f  (%.3f ms)\n",
                        wake_raw / wake, wake * 1e3);
    });
}
