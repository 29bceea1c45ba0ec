#include "shared/relay/relay_list.h"

#include <gtest/gtest.h>

#include "relay_fixture.h"
#include "shared/relay/relay_call.h"
#include "tests/support/hex.h"

namespace {

using namespace zv::relay;
using zv::relay::test::RelayFixture;
using zv::test::FakeRelay;
using zv::test::Fault;

TEST(RelayList, BasesAndElection) {
    struct Case {
        const char* name;
        std::optional<std::string> bases, base, elected;
        Bases list, ordered;
    };
    const Case cases[] = {
        {"elected second", R"(["A","B"])", std::nullopt, "B", {"A", "B"}, {"B", "A"}},
        {"empty array falls back", "[]", "A", std::nullopt, {"A"}, {"A"}},
        {"object and no base", R"({"a":"b"})", std::nullopt, std::nullopt, {}, {}},
        {"empty base text", std::nullopt, "", std::nullopt, {}, {}},
        {"elected not listed", R"(["A","B"])", std::nullopt, "C", {"A", "B"}, {"A", "B"}},
        {"elected copies fold to the front",
         R"(["A","B","A"])",
         std::nullopt,
         "A",
         {"A", "B", "A"},
         {"A", "B"}},
        {"other duplicates and empty texts stay",
         R"(["B","","B","A"])",
         std::nullopt,
         "A",
         {"B", "", "B", "A"},
         {"A", "B", "", "B"}},
        {"array of non-texts falls back", R"(["A",1])", "Z", std::nullopt, {"Z"}, {"Z"}},
        {"elected not UTF-8", R"(["A","B"])", std::nullopt, "\xff", {"A", "B"}, {"A", "B"}},
    };
    for (const auto& c : cases) {
        RelayFixture f;
        if (c.bases) f.set_item("wakeBases", *c.bases);
        if (c.base) f.set_item("wakeBase", *c.base);
        if (c.elected) f.set_item("wakeElected", *c.elected);
        const auto ctx = f.context();
        const Bases list = relayBases(ctx);
        EXPECT_EQ(list, c.list) << c.name;
        EXPECT_EQ(orderedRelayBases(ctx, list), c.ordered) << c.name;
    }
}

TEST(RelayList, UrlsAndHosts) {
    EXPECT_TRUE(isUrl("https://relay.example/wake"));
    EXPECT_FALSE(isUrl("relay.example/wake"));
    EXPECT_FALSE(isUrl("not a url/wake"));
    EXPECT_FALSE(isUrl(std::string_view("https://a\0b/wake", 16)));
    EXPECT_EQ(urlHost("https://relay.example:8443/x"), "relay.example");
    EXPECT_EQ(urlHost("http://[::1]:80/"), "::1");
    EXPECT_EQ(urlHost("garbage"), std::nullopt);
}

// A answers after 300 ms with blob, B after 120 ms without it, C after 200 ms
// with a body that is not JSON, D later than the time-out.
struct FourRelays {
    FakeRelay a, b, c, d;
    FourRelays(std::chrono::milliseconds d_delay, bool d_closes) {
        a.set_fault("/health", Fault::delayed(std::chrono::milliseconds(300)));
        b.set_caps({{"blob", false}, {"wake", true}});
        b.set_fault("/health", Fault::delayed(std::chrono::milliseconds(120)));
        c.set_fault("/health", Fault{Fault::Kind::not_json, 0, std::chrono::milliseconds(200)});
        d.set_fault("/health", d_closes ? Fault::of(Fault::Kind::close) : Fault::delayed(d_delay));
    }
    Bases bases() const { return {a.base(), b.base(), c.base(), d.base()}; }
};

TEST(RelayList, HealthyRelaysFastestFirstWithTheCapability) {
    RelayFixture f;
    FourRelays r(std::chrono::milliseconds(2500), false);
    const auto ctx = f.context(false);
    EXPECT_EQ(healthyRelays(ctx, r.bases(), "blob", 1.0), (Bases{r.c.base(), r.a.base()}));
    // Without a need every relay that answered counts, B first.
    EXPECT_EQ(healthyRelays(ctx, {r.a.base(), r.b.base()}, std::nullopt, 1.0),
              (Bases{r.b.base(), r.a.base()}));
}

TEST(RelayList, ProbeReplacesTheDoorsAndLogsThem) {
    RelayFixture f;
    FourRelays r(std::chrono::milliseconds(0), true);
    f.set_bases(r.bases());
    f.doors().replace({"stale"});
    const auto ctx = f.context(false);
    probeRelays(ctx);
    EXPECT_EQ(f.doors().copy(), (Bases{r.c.base(), r.a.base()}));
    ASSERT_EQ(f.lines().size(), 1u);
    const std::string line = f.lines()[0];
    EXPECT_EQ(line.rfind("doors up=2 of=4 ms=", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(" order=127.0.0.1,127.0.0.1")) << line;
    const int ms = std::stoi(line.substr(std::string("doors up=2 of=4 ms=").size()));
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 4000);
    for (const auto* relay : {&r.a, &r.b, &r.c, &r.d}) {
        ASSERT_EQ(relay->requests().size(), 1u);
        EXPECT_EQ(relay->requests()[0].method, "GET");
        EXPECT_EQ(relay->requests()[0].path, "/health");
    }
}

TEST(RelayList, CapabilityShapes) {
    // Bodies the fake relay does not publish, through a client that answers
    // with them.
    struct Case {
        const char* body;
        std::optional<std::set<std::string>> caps;
    };
    const Case cases[] = {
        {R"({"caps":{"blob":1,"a":0,"b":"true","c":null,"d":2,"e":1.0,"f":true,"g":false}})",
         std::set<std::string>{"blob", "e", "f"}},
        {R"({"caps":["blob"]})", std::nullopt},
        {R"({"other":1})", std::nullopt},
        {"[1,2]", std::nullopt},
        {"<html>", std::nullopt},
        {R"({"caps":{}})", std::set<std::string>{}},
    };
    for (const auto& c : cases) {
        zv::http::FakeClient client([&](const zv::http::Request&) {
            return zv::http::Result{zv::http::Error::none, 200, zv::test::bytes_of(c.body)};
        });
        RelayFixture f;
        auto ctx = f.context(false);
        ctx.http = &client;
        const auto h = fetchHealth(ctx, "https://relay.example", 2.0);
        ASSERT_TRUE(h) << c.body;
        EXPECT_EQ(h->caps, c.caps) << c.body;
        EXPECT_EQ(healthyRelays(ctx, {"https://relay.example"}, "blob", 2.0).size(),
                  !c.caps || c.caps->contains("blob") ? 1u : 0u)
            << c.body;
    }

    RelayFixture f;
    FakeRelay relay;
    const auto ctx = f.context(false);
    relay.set_caps({{"blob", true}});
    const auto ok = fetchHealth(ctx, relay.base(), 2.0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->caps, (std::set<std::string>{"blob"}));
    relay.set_fault("/health", Fault::with_status(503));
    EXPECT_FALSE(fetchHealth(ctx, relay.base(), 2.0));
    relay.set_fault("/health", Fault::of(Fault::Kind::not_http));
    EXPECT_FALSE(fetchHealth(ctx, relay.base(), 2.0));
    EXPECT_FALSE(fetchHealth(ctx, "not a url", 2.0));
}

TEST(RelayList, NoBasesMeansNoTraffic) {
    RelayFixture f;
    const auto ctx = f.context(false);
    f.doors().replace({"old"});
    probeRelays(ctx);
    EXPECT_TRUE(f.doors().copy().empty());
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"doors up=0 of=0 ms=0 order="}));
}

TEST(RelayList, DoorsOrConfiguredElectedFirst) {
    RelayFixture f;
    f.set_bases({"X", "A"});
    f.set_item("wakeElected", "A");
    const auto ctx = f.context();
    EXPECT_EQ(relayDoorsOrBases(ctx), (Bases{"A", "X"}));
    f.doors().replace({"C", "A"});
    EXPECT_EQ(relayDoorsOrBases(ctx), (Bases{"A", "C"}));
}

}  // namespace
