// A small POST to the loopback fake relay: our client (a pooled handle on the
// calling thread, which keeps its connection) against a bare libcurl easy
// call reusing its connection, in the same run; prints the ratio, and the
// ratio of the same posts timed call by call.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "ratio_reporter.h"
#include "tests/support/fake_relay.h"

namespace {

const char kBody[] = R"({"conv":"c0ffee","from_id":"f00d","mid":"m1","env":"AAAA"})";

zv::test::FakeRelay& relay() {
    static auto* r = new zv::test::FakeRelay();
    return *r;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

struct OurPost {
    std::unique_ptr<zv::http::Client> client =
        zv::http::make_curl_client({.allow_loopback_http = true, .ca_file = {}});
    std::string url = relay().base("/wake");
    bool post() {
        const auto r = client->perform(zv::http::json_post(url, kBody, std::chrono::seconds(5)));
        return r.ok() && r.status == 200;
    }
};

// The best a bare caller does: one easy handle set up once and reused, so
// its connection is kept; every return code checked.
struct RawPost {
    CURL* c = curl_easy_init();
    std::string url = relay().base("/wake");
    curl_slist* headers = nullptr;
    bool ready = false;
    RawPost() {
        headers = curl_slist_append(nullptr, "content-type: application/json");
        headers = headers ? curl_slist_append(headers, "Expect:") : nullptr;
        ready = c != nullptr && headers != nullptr &&
                curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, kBody) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    }
    RawPost(const RawPost&) = delete;
    RawPost& operator=(const RawPost&) = delete;
    ~RawPost() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
    }
    bool post() {
        long status = 0;
        return curl_easy_perform(c) == CURLE_OK &&
               curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }
};

void BM_post_ours(benchmark::State& st) {
    OurPost ours;
    for (auto _ : st)
        if (!ours.post()) st.SkipWithError("post failed");
}

void BM_post_raw_curl(benchmark::State& st) {
    RawPost raw;
    if (!raw.ready) {
        st.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : st)
        if (!raw.post()) st.SkipWithError("post failed");
}

BENCHMARK(BM_post_ours)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_post_raw_curl)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void print_ratio(const zv::bench::RatioReporter::Medians& m) {
    const auto ours = m.find("BM_post_ours/");
    const auto raw = m.find("BM_post_raw_curl/");
    if (ours == m.end() || raw == m.end()) return;
    std::printf("\nsmall POST over loopback: ours %.1f us, bare libcurl %.1f us, time ratio %.2f\n",
                ours->second, raw->second, ours->second / raw->second);

    // Ours and raw taking turns call by call, so load that comes and goes
    // falls on both alike; "throughput ratio" is raw / ours.
    OurPost our_post;
    RawPost raw_post;
    if (!raw_post.ready) return;
    std::printf("\npaired posts, call by call:\n");
    zv::bench::paired_ratio(
        "small POST", 4001,
        [&] {
            if (!our_post.post()) std::abort();
        },
        [&] {
            if (!raw_post.post()) std::abort();
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    // Repetitions of ours and raw take turns, so that load on a shared
    // machine falls on both alike; a flag on the command line still wins.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    return zv::bench::run_with_ratios(static_cast<int>(args.size()), args.data(), print_ratio);
}
