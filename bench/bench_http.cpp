// A small POST to the loopback fake relay: our client (a pooled handle on the
// calling thread, the shared connection cache) against a bare libcurl easy
// call reusing its connection, in the same run; prints the ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_relay.h"
#include "http/http.h"
#include "median_reporter.h"

namespace {

const char kBody[] = R"({"conv":"c0ffee","from_id":"f00d","mid":"m1","env":"AAAA"})";

zv::test::FakeRelay& relay() {
    static auto* r = new zv::test::FakeRelay();
    return *r;
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

void BM_post_ours(benchmark::State& st) {
    auto client = zv::http::make_curl_client({.allow_loopback_http = true, .ca_file = {}});
    const std::string url = relay().base("/wake");
    for (auto _ : st) {
        const auto r = client->perform(zv::http::json_post(url, kBody, std::chrono::seconds(5)));
        if (!r.ok() || r.status != 200) st.SkipWithError("post failed");
    }
}

// The best a bare caller does: one easy handle set up once and reused, so
// its connection is kept; every return code checked.
void BM_post_raw_curl(benchmark::State& st) {
    CURL* c = curl_easy_init();
    const std::string url = relay().base("/wake");
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    headers = headers ? curl_slist_append(headers, "Expect:") : nullptr;
    if (c == nullptr || headers == nullptr ||
        curl_easy_setopt(c, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, kBody) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 5000L) != CURLE_OK ||
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) != CURLE_OK) {
        st.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : st) {
        long status = 0;
        if (curl_easy_perform(c) != CURLE_OK ||
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            st.SkipWithError("post failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
}

BENCHMARK(BM_post_ours)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_post_raw_curl)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void print_ratio(const zv::bench::MedianReporter::Medians& m) {
    const auto ours = m.find("BM_post_ours/");
    const auto raw = m.find("BM_post_raw_curl/");
    if (ours == m.end() || raw == m.end()) return;
    std::printf("\nsmall POST over loopback: ours %.1f us, bare libcurl %.1f us, time ratio %.2f\n",
                ours->second, raw->second, ours->second / raw->second);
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
