#include "platform/http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/text/json.h"
#include "tests/support/fake_relay.h"
#include "tests/support/temp_dir.h"

namespace zv::http {
namespace {

using namespace std::chrono_literals;
using test::FakeRelay;
using test::Fault;

class HttpClientTest : public ::testing::Test {
  protected:
    FakeRelay relay;
    std::unique_ptr<Client> client = make_curl_client({.allow_loopback_http = true, .ca_file = {}});

    Result post(const std::string& path, std::string_view body,
                std::chrono::milliseconds timeout = 3s) {
        return client->perform(json_post(relay.base(path), body, timeout));
    }
};

TEST_F(HttpClientTest, PostAndGetReachTheRelay) {
    const std::string data = "hello";
    const std::string bid = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    auto put = post("/blob-put", R"({"bid":")" + bid + R"(","data":"aGVsbG8="})");
    ASSERT_TRUE(put.ok());
    EXPECT_EQ(put.status, 200);
    auto got = post("/blob-get", R"({"bid":")" + bid + R"("})");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(json::string_member(*json::parse(got.body), "data"), "aGVsbG8=");
    EXPECT_EQ(post("/blob-get", R"({"bid":"00"})").status, 404);

    auto health = client->get(relay.base("/health"), 3s);
    ASSERT_TRUE(health.ok());
    const auto caps = json::parse(health.body);
    ASSERT_TRUE(caps);
    EXPECT_EQ(json::member(*caps, "caps")->at("wake"), true);

    const auto log = relay.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/blob-put");
    EXPECT_EQ(log[3].method, "GET");
    // Calls share one connection unless told otherwise.
    EXPECT_EQ(relay.connections_opened(), 1u);
}

TEST_F(HttpClientTest, RelayFilesWakeLettersUnderBasePaths) {
    relay.set_woken(3);
    relay.set_fault("/r2/wake", Fault::with_status(429));
    const std::string wake = R"({"conv":"tag1","from_id":"sub1","mid":"m1","env":"ZW52"})";
    EXPECT_EQ(client->perform(json_post(relay.base("/r2") + "/wake", wake, 3s)).status, 429);
    auto ok = client->perform(json_post(relay.base("/r1") + "/wake", wake, 3s));
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(json::integer_member(*json::parse(ok.body), "woken"), 3);
    ASSERT_EQ(relay.letters("tag1").size(), 1u);
    EXPECT_EQ(relay.requests("/r1/wake").size(), 1u);

    auto fetched = post("/fetch", R"({"subs":["sub1","x"],"sids":["tag1","none"]})");
    ASSERT_EQ(fetched.status, 200);
    const auto answer = json::parse(fetched.body);
    ASSERT_TRUE(answer);
    const auto letters = json::member(*answer, "letters");
    ASSERT_TRUE(letters && letters->size() == 1);
    EXPECT_EQ((*letters)[0]["c"], "tag1");
    EXPECT_EQ((*letters)[0]["e"], "ZW52");
    EXPECT_TRUE((*letters)[0]["at"].is_number_integer());

    json::Json many{{"subs", json::Json::array()}, {"sids", json::Json::array()}};
    for (int i = 0; i < 129; ++i) {
        many["subs"].push_back("s");
        many["sids"].push_back("t");
    }
    EXPECT_EQ(post("/fetch", many.dump()).status, 400);
    // A blob whose id is not the SHA-256 of its data is refused.
    EXPECT_EQ(
        post("/blob-put", R"({"bid":")" + std::string(64, '0') + R"(","data":"aGVsbG8="})").status,
        400);
}

TEST_F(HttpClientTest, FreshConnectionsAreNotShared) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->post(relay.base("/heard"), "{}", 3s, true).status, 200);
    EXPECT_EQ(relay.connections_opened(), 3u);
}

TEST_F(HttpClientTest, FaultTable) {
    struct Case {
        Fault fault;
        Error error;
        long status;
    } cases[] = {
        {Fault::with_status(404), Error::none, 404},
        {Fault::with_status(429), Error::none, 429},
        {Fault::with_status(500), Error::none, 500},
        {Fault::of(Fault::Kind::close), Error::transport, 0},
        {Fault::of(Fault::Kind::not_http), Error::transport, 0},
        {Fault::of(Fault::Kind::not_json), Error::none, 200},
        {Fault::of(Fault::Kind::oversize), Error::too_large, 0},
        {Fault::delayed(1500ms), Error::timed_out, 0},
    };
    for (const auto& c : cases) {
        relay.push_fault("/wake", c.fault);
        // libcurl sends a request again when a reused connection closes on it,
        // so each case gets a connection of its own.
        auto request = json_post(relay.base("/wake"),
                                 R"({"conv":"c","from_id":"f","mid":"m","env":"e"})", 400ms);
        request.fresh_connection = true;
        const auto r = client->perform(request);
        EXPECT_EQ(r.error, c.error) << static_cast<int>(c.fault.kind) << " " << c.fault.status;
        EXPECT_EQ(r.status, c.status);
    }
    // The relay is fine again afterwards.
    EXPECT_EQ(post("/wake", R"({"conv":"c","from_id":"f","mid":"m","env":"e"})").status, 200);
}

TEST_F(HttpClientTest, RefusesWhatItMayNotSpeak) {
    auto strict = make_curl_client();
    for (const std::string& url :
         {relay.base("/heard"), std::string("ftp://127.0.0.1/x"), std::string("not a url"),
          std::string("file:///etc/passwd"), std::string("")})
        EXPECT_EQ(strict->perform(json_post(url, "{}", 1s)).error, Error::invalid_url) << url;
    // Plain http only to loopback, even when allowed.
    EXPECT_EQ(client->perform(json_post("http://192.0.2.1/heard", "{}", 1s)).error,
              Error::invalid_url);
    EXPECT_EQ(client->perform(json_post("http://example.invalid/heard", "{}", 1s)).error,
              Error::invalid_url);
    EXPECT_TRUE(relay.requests().empty());
}

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    // A 302 from the relay is the caller's answer, not a new request.
    relay.push_fault("/wake", Fault::with_status(302));
    const auto r = post("/wake", "{}");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(relay.requests().size(), 1u);
}

TEST_F(HttpClientTest, CancelAndLateCompletionsAreSafe) {
    relay.set_fault("/heard", Fault::delayed(2000ms));
    dispatch::ReplyCell<Result> cell;
    auto call = client->start(json_post(relay.base("/heard"), "{}", 5s),
                              [cell](const Result& r) mutable { cell.fulfil(r); });
    EXPECT_EQ(cell.wait_for(100ms), std::nullopt);
    call->cancel();
    auto r = cell.wait_for(2s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, Error::cancelled);
    call->cancel();  // twice is harmless

    // A waiter that gives up; the completion still lands in the shared cell.
    relay.set_fault("/heard", Fault::delayed(150ms));
    dispatch::ReplyCell<Result> late;
    client->start(json_post(relay.base("/heard"), "{}", 5s),
                  [late](const Result& r) mutable { late.fulfil(r); });
    EXPECT_EQ(late.wait_for(10ms), std::nullopt);
    auto eventually = late.wait_for(3s);
    ASSERT_TRUE(eventually);
    EXPECT_EQ(eventually->status, 200);
}

TEST_F(HttpClientTest, ManyCallsInFlightAtOnce) {
    relay.set_fault("/heard", Fault::delayed(200ms));
    std::vector<dispatch::ReplyCell<Result>> cells(6);
    for (auto& cell : cells)
        client->start(json_post(relay.base("/heard"), "{}", 5s),
                      [cell](const Result& r) mutable { cell.fulfil(r); });
    for (auto& cell : cells) {
        auto r = cell.wait_for(5s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(relay.max_in_flight(), 6);
}

TEST_F(HttpClientTest, DestroyingTheClientCancelsWhatIsInFlight) {
    relay.set_fault("/heard", Fault::delayed(3000ms));
    dispatch::ReplyCell<Result> cell;
    client->start(json_post(relay.base("/heard"), "{}", 10s),
                  [cell](const Result& r) mutable { cell.fulfil(r); });
    std::this_thread::sleep_for(50ms);
    client.reset();
    auto r = cell.wait_for(0s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, Error::cancelled);
}

TEST_F(HttpClientTest, AWaitedCallEndsAtOnceWhenCancelled) {
    relay.set_fault("/heard", Fault::delayed(3000ms));
    auto cancel = std::make_shared<Cancel>();
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(100ms);
        cancel->cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = client->perform(json_post(relay.base("/heard"), "{}", 10s), cancel);
    canceller.join();
    EXPECT_EQ(r.error, Error::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // Cancelled before it starts: nothing is sent.
    relay.clear_faults();
    relay.reset_log();
    EXPECT_EQ(client->perform(json_post(relay.base("/heard"), "{}", 3s), cancel).error,
              Error::cancelled);
    EXPECT_TRUE(relay.requests().empty());
    // The handle the cancelled call ran on serves the next call as usual.
    EXPECT_EQ(post("/heard", "{}").status, 200);
}

TEST_F(HttpClientTest, AReusedHandleCarriesNothingOver) {
    auto first = json_post(relay.base("/blob-get"), R"({"bid":"00"})", 3s);
    first.headers.emplace_back("x-first", "1");
    first.fresh_connection = true;
    EXPECT_EQ(client->perform(first).status, 404);
    const auto health = client->get(relay.base("/health"), 3s);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(client->get(relay.base("/health"), 3s).status, 200);
    const auto log = relay.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_TRUE(log[1].body.empty());
    // The fresh connection was not kept; the two GETs after it share one.
    EXPECT_NE(log[1].connection, log[0].connection);
    EXPECT_EQ(log[2].connection, log[1].connection);
    EXPECT_EQ(relay.connections_opened(), 2u);
}

TEST_F(HttpClientTest, CallsFromManyThreadsReuseTheConnections) {
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (post("/heard", "{}").status == 200) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), kThreads * kEach);
    // Never more connections than calls at once.
    EXPECT_LE(relay.connections_opened(), static_cast<std::uint64_t>(kThreads));
}

TEST(Url, TheOneReadingOfUrlTexts) {
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
        std::string host;
    } cases[] = {
        {"https://relay.example/wake", "https", "relay.example"},
        {"HTTPS://Relay.Example", "https", "Relay.Example"},
        {"http://127.0.0.1:8080/r1", "http", "127.0.0.1"},
        {"http://[::1]:80/", "http", "::1"},
        {"file:///etc/passwd", "file", ""},
        {"relay.example/wake", std::nullopt, ""},
        {"not a url", std::nullopt, ""},
        {"", std::nullopt, ""},
        {std::string("https://a.example\0.evil/", 24), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.text);
        ASSERT_EQ(url.has_value(), c.scheme.has_value()) << c.text;
        if (!url) continue;
        EXPECT_EQ(url->scheme, *c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
    }
    for (const char* host : {"localhost", "::1", "127.0.0.1", "127.255.0.9"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "[::1]", "localhost.example", "::2", "", "0x7f000001"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

TEST(HttpSettings, ManualRunOptions) {
    settings::MapSettings none;
    EXPECT_FALSE(options_from(none).allow_loopback_http);
    EXPECT_TRUE(options_from(none).ca_file.empty());
    settings::MapSettings manual(
        {{"ZAVRONA_HTTP_LOOPBACK", "1"}, {"ZAVRONA_HTTP_CA_FILE", "/tmp/relay-cert.pem"}});
    EXPECT_TRUE(options_from(manual).allow_loopback_http);
    EXPECT_EQ(options_from(manual).ca_file, "/tmp/relay-cert.pem");
    settings::MapSettings other;
    other.set("ZAVRONA_HTTP_LOOPBACK", "yes");
    EXPECT_FALSE(options_from(other).allow_loopback_http);
}

TEST(HttpsClient, TrustsTheTestCertificateExplicitly) {
    test::TempDir dir("zv-https");
    const auto cert = test::make_test_certificate(dir.path);
    {
        FakeRelay::Options options;
        options.tls = cert;
        FakeRelay relay(options);
        ASSERT_EQ(relay.base().rfind("https://", 0), 0u);
        auto trusting =
            make_curl_client({.allow_loopback_http = false, .ca_file = cert.cert_file.string()});
        const auto r = trusting->perform(json_post(relay.base("/heard"), "{}", 5s));
        ASSERT_TRUE(r.ok()) << static_cast<int>(r.error);
        EXPECT_EQ(r.status, 200);
        // Without the explicit trust the same relay is refused.
        auto plain = make_curl_client();
        EXPECT_EQ(plain->perform(json_post(relay.base("/heard"), "{}", 5s)).error,
                  Error::transport);
        EXPECT_EQ(relay.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace zv::http
