// Opening pipe letters (the minute search) and the ratchet memo against the
// bare OpenSSL calls they stand on, and a wake letter's build-seal-post path
// against a bare libcurl post of the same letter, all in one run; prints the
// ratios (raw time / our time) and what the worst case costs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fake_relay.h"
#include "ratio_reporter.h"
#include "raw_openssl.h"
#include "shared/letters/letter_open.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/wake_send.h"
#include "store/item_store.h"
#include "text/json.h"
#include "text/text.h"

namespace {

using zv::letters::Bytes;

constexpr std::int64_t kRef =
    20800LL * 86400 + 9 * 3600 + 17;  // 09:00:17 of a day past the cut-over
const std::uint8_t kAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

const EVP_MD* md() { return zv::bench::raw_sha256(); }
const EVP_CIPHER* cipher() { return zv::bench::raw_chacha20_poly1305(); }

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

void BM_open_zv(benchmark::State& st) {
    const auto s = secrets(static_cast<std::size_t>(st.range(1)));
    const Bytes env = envelope(s, late_of(st.range(0)));
    zv::letters::RatchetMemo memo;
    for (auto _ : st) {
        bool opened = false;
        for (const auto& secret : s)
            if (zv::letters::openWithinADay(memo, env, secret, kRef).letter) {
                opened = true;
                break;
            }
        benchmark::DoNotOptimize(opened);
    }
}

void raw_sha(std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t out[32]) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(c, md(), nullptr);
    for (auto p : parts) EVP_DigestUpdate(c, p.data(), p.size());
    unsigned n = 0;
    EVP_DigestFinal_ex(c, out, &n);
    EVP_MD_CTX_free(c);
}

bool raw_open(const std::uint8_t key[32], const Bytes& env, std::vector<std::uint8_t>& out) {
    const std::size_t n = env.size() - 28;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int l = 0;
    EVP_DecryptInit_ex2(ctx, cipher(), key, env.data(), nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                        const_cast<std::uint8_t*>(env.data() + 12 + n));
    EVP_DecryptUpdate(ctx, nullptr, &l, kAd, sizeof kAd);
    EVP_DecryptUpdate(ctx, out.data(), &l, env.data() + 12, static_cast<int>(n));
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &l) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The same search by hand: day keys chained once, one hash and one AEAD open
// per minute.
void BM_open_raw(benchmark::State& st) {
    const auto s = secrets(static_cast<std::size_t>(st.range(1)));
    const Bytes env = envelope(s, late_of(st.range(0)));
    const std::string key_label("zv-pipe-key\0", 12), ratchet_label("zv-pipe-ratchet\0", 16);
    std::vector<std::uint8_t> out(env.size() - 28);
    auto day_key = [&](const Bytes& secret, std::int64_t day, std::uint8_t k[32]) {
        std::vector<std::uint8_t> v = secret;
        for (std::int64_t i = 0; i < day - 20754; ++i) {
            raw_sha({zv::text::as_bytes(ratchet_label), v}, k);
            v.assign(k, k + 32);
        }
    };
    for (auto _ : st) {
        bool opened = false;
        for (const auto& secret : s) {
            const std::int64_t m = kRef / 60;
            std::uint8_t dk_today[32], dk_yesterday[32];
            day_key(secret, m / 1440, dk_today);
            day_key(secret, m / 1440 - 1, dk_yesterday);
            std::vector<std::int64_t> order = {m, m - 1, m + 1};
            for (std::int64_t i = 2; i <= 1440; ++i) order.push_back(m - i);
            for (const std::int64_t e : order) {
                std::uint8_t le[8], key[32];
                for (int b = 0; b < 8; ++b)
                    le[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(e) >> (8 * b));
                raw_sha({zv::text::as_bytes(key_label),
                         {e / 1440 == m / 1440 ? dk_today : dk_yesterday, 32},
                         le},
                        key);
                if (raw_open(key, env, out)) {
                    opened = true;
                    break;
                }
            }
            if (opened) break;
        }
        benchmark::DoNotOptimize(opened);
    }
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
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    for (auto _ : st) {
        std::uint8_t nonce[12] = {1};
        std::vector<std::uint8_t> sealed(12 + payload.size() + 16);
        std::memcpy(sealed.data(), nonce, 12);
        zv::bench::raw_seal(key, nonce, kAd, sizeof kAd, payload.data(), payload.size(), sealed.data() + 12);
        const std::string body = zv::json::Json{
            {"conv", std::string(64, 'a')},
            {"from_id", std::string(64, 'b')},
            {"mid", "mid-1"},
            {"env", zv::text::base64_encode(
                        sealed)}}.dump();
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        if (curl_easy_perform(h) != CURLE_OK) st.SkipWithError("post failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
}

BENCHMARK(BM_open_zv)->ArgsProduct({{0, 1, 2}, {1, 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_open_raw)->ArgsProduct({{0, 1, 2}, {1, 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ratchet_cold)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ratchet_warm)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ratchet_raw)->Arg(20760)->Arg(57354)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_wake_zv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_wake_raw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return zv::bench::run_with_ratios(argc, argv, {}, [](const zv::bench::RatioReporter& t) {
        std::printf("\nopenWithinADay (raw / ours; our time):\n");
        const char* cases[] = {"current minute", "1440 minutes late", "never opens"};
        for (int c = 0; c < 3; ++c)
            for (int n : {1, 50}) {
                const std::string args = std::to_string(c) + "/" + std::to_string(n);
                const double ours = t.seconds("BM_open_zv/" + args),
                             raw = t.seconds("BM_open_raw/" + args);
                if (ours > 0 && raw > 0)
                    std::printf("  %-18s %2d secret(s): %.3f  (%.1f us)\n", cases[c], n, raw / ours,
                                ours * 1e6);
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
