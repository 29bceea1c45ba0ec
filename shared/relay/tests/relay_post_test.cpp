#include "shared/relay/relay_post.h"

#include <gtest/gtest.h>

#include "relay_fixture.h"

namespace {

using namespace zv::relay;
using zv::relay::test::RelayFixture;
using zv::test::FakeRelay;
using zv::test::Fault;

const zv::json::Json kBody = {{"k", "v"}};

TEST(RelayPost, RetryTable) {
    struct Case {
        const char* name;
        // Faults queued per relay, in the order its requests arrive.
        std::vector<std::vector<Fault>> faults;
        std::vector<int> bases;  // indexes into the relays; -1 for a base that is not a URL
        unsigned attempts;
        int status;
        std::vector<std::size_t> asked;  // requests per relay
        std::vector<std::chrono::milliseconds> pauses;
    };
    const Fault ok = Fault::with_status(200);
    const Fault e404 = Fault::with_status(404), e429 = Fault::with_status(429),
                e500 = Fault::with_status(500);
    const Fault refused = Fault::of(Fault::Kind::close),
                not_http = Fault::of(Fault::Kind::not_http);
    const std::chrono::milliseconds p(1200);
    const Case cases[] = {
        {"500, 500, then 200 from one base", {{e500, e500, ok}}, {0}, 3, 200, {3}, {}},
        {"404, refused, 503",
         {{e404, Fault::with_status(503)}, {refused}},
         {0, 1},
         3,
         404,
         {2, 1},
         {}},
        {"429 waits before the next base", {{e429}, {ok}, {}}, {0, 1, 2}, 3, 200, {1, 1, 0}, {p}},
        {"429 on the last attempt still waits", {{e500, e429}}, {0}, 2, -1, {2}, {p}},
        {"200 after 404 wins", {{e404, ok}}, {0}, 3, 200, {2}, {}},
        {"non-HTTP is not 404", {{not_http, not_http}}, {0}, 2, -1, {2}, {}},
        {"bad base skipped", {{ok}}, {-1, 0}, 2, 200, {1}, {}},
        {"bad base on the last attempt ends", {{e500}}, {0, -1}, 2, -1, {1}, {}},
        {"no attempts", {{ok}}, {0}, 0, -1, {0}, {}},
        {"no bases", {{ok}}, {}, 3, -1, {0}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<FakeRelay>> relays;
        for (const auto& faults : c.faults) {
            relays.push_back(std::make_unique<FakeRelay>());
            for (const auto& fault : faults) relays.back()->push_fault("/x", fault);
        }
        Bases bases;
        for (int i : c.bases)
            bases.push_back(i < 0 ? "not a url" : relays[static_cast<std::size_t>(i)]->base());
        RelayFixture f;
        const auto ctx = f.context();
        const PostResult r = postToRelays(ctx, "/x", bases, c.attempts, kBody, 5.0);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body.has_value(), c.status == 200) << c.name;
        for (std::size_t i = 0; i < relays.size(); ++i)
            EXPECT_EQ(relays[i]->requests().size(), c.asked[i]) << c.name << " relay " << i;
        EXPECT_EQ(f.pauses(), c.pauses) << c.name;
    }
}

TEST(RelayPost, RequestShapeAndFreshConnectionsFromTheSecondAttempt) {
    FakeRelay relay;
    for (int i = 0; i < 2; ++i) relay.push_fault("/blob-put", Fault::with_status(500));
    RelayFixture f;
    const auto ctx = f.context();
    // Warm the shared connections first: the first attempt may reuse one.
    ASSERT_EQ(postToRelays(ctx, "/wake", {relay.base()}, 1, kBody, 5.0).status, -1);
    const PostResult r =
        postToRelays(ctx, "/blob-put", {relay.base()}, 3, {{"bid", "x"}, {"data", ""}}, 5.0);
    EXPECT_EQ(r.status, -1);  // the fake refuses a blob whose id does not match
    const auto reqs = relay.requests("/blob-put");
    ASSERT_EQ(reqs.size(), 3u);
    const auto warm = relay.requests("/wake");
    ASSERT_EQ(warm.size(), 1u);
    EXPECT_EQ(reqs[0].connection, warm[0].connection);
    EXPECT_NE(reqs[1].connection, reqs[0].connection);
    EXPECT_NE(reqs[2].connection, reqs[1].connection);
    EXPECT_NE(reqs[2].connection, reqs[0].connection);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(zv::json::parse(reqs[0].body),
              zv::json::parse(std::string(R"({"bid":"x","data":""})")));
}

TEST(RelayPost, RealBackOffAndCancel) {
    FakeRelay a, b;
    a.push_fault("/x", Fault::with_status(429));
    RelayFixture f;
    const auto ctx = f.context(false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(postToRelays(ctx, "/x", {a.base(), b.base()}, 2, kBody, 5.0).status,
              404);  // the fake's unknown path
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1200));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));

    // A cancel ends the wait and every later attempt at once.
    a.push_fault("/x", Fault::with_status(429));
    CancelFlag cancel;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.cancel();
    });
    const auto t1 = std::chrono::steady_clock::now();
    a.reset_log();
    b.reset_log();
    EXPECT_EQ(postToRelays(ctx, "/x", {a.base(), b.base()}, 3, kBody, 5.0, &cancel).status, -1);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(1000));
    EXPECT_EQ(a.requests().size(), 1u);
    EXPECT_EQ(b.requests().size(), 0u);
}

}  // namespace
