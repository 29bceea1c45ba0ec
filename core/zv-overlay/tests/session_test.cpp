// The overlay switch's registration check, tag takeover and routing rule.
#include "core/zv-overlay/session.h"

#include <gtest/gtest.h>

#include "core/zv-messenger-e2e/account_id.h"
#include "tests/support/queue_fixtures.h"

namespace zv::overlay {
namespace {

std::vector<std::uint8_t> message(std::uint8_t version, std::uint8_t cls, const Id32& dest,
                                  std::uint32_t declared, std::size_t payload) {
    std::vector<std::uint8_t> m(kSessionHeadLen + payload, 0x33);
    m[0] = version;
    m[1] = cls;
    std::copy(dest.begin(), dest.end(), m.begin() + 2);
    m[82] = static_cast<std::uint8_t>(declared);
    m[83] = static_cast<std::uint8_t>(declared >> 8);
    m[84] = static_cast<std::uint8_t>(declared >> 16);
    m[85] = static_cast<std::uint8_t>(declared >> 24);
    return m;
}

TEST(OverlaySession, MessageFormTable) {
    const Id32 d = test::id32(9);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        bool ok;
    };
    const Case cases[] = {
        {"class 1", message(1, 1, d, 3, 3), true},
        {"class 3, empty", message(1, 3, d, 0, 0), true},
        {"version 2", message(2, 1, d, 3, 3), false},
        {"class 0", message(1, 0, d, 3, 3), false},
        {"class 4", message(1, 4, d, 3, 3), false},
        {"length one above", message(1, 1, d, 4, 3), false},
        {"length one below", message(1, 1, d, 2, 3), false},
        {"85 bytes", std::vector<std::uint8_t>(85, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_session_message(c.frame).has_value(), c.ok) << c.name;
}

TEST(OverlaySession, RegistrationIsBoundToTheChannel) {
    const test::SigningPair peer(5);
    const Id32 tag = overlay_tag(e2e::account_id(peer.public_key));
    const Id16 random = test::id16(1);
    const Id32 binding = test::id32(2), other_binding = test::id32(3);
    const auto text = registration_text(tag, random, binding);
    EXPECT_EQ(text.size(), 87u);
    SessionTables t;
    EXPECT_FALSE(
        account_registration_check(t, 0, peer.public_key, random, other_binding, peer.sign(text)));
    EXPECT_TRUE(t.tag_table.empty());
    EXPECT_EQ(account_registration_check(t, 0, peer.public_key, random, binding, peer.sign(text)),
              tag);
    EXPECT_EQ(t.tag_table.at(tag), 0u);
}

TEST(OverlaySession, TakeoverAndRouting) {
    const test::SigningPair peer(5), other(6);
    const Id32 tag = overlay_tag(e2e::account_id(peer.public_key));
    const Id32 other_tag = overlay_tag(e2e::account_id(other.public_key));
    SessionTables t;
    auto register_as = [&](const test::SigningPair& p, const Id32& tg, SessionNumber n) {
        const Id16 r = test::id16(static_cast<std::uint8_t>(n));
        const Id32 b = test::id32(static_cast<std::uint8_t>(n));
        ASSERT_TRUE(account_registration_check(t, n, p.public_key, r, b,
                                               p.sign(registration_text(tg, r, b))));
    };
    register_as(peer, tag, 0);
    register_as(other, other_tag, 1);
    register_as(peer, tag, 2);  // the same key again takes the tag over
    session_unregister(t, 0);   // the first one closes; the tag stays with the second
    EXPECT_EQ(t.tag_table.at(tag), 2u);

    auto route = [&](std::uint8_t cls, const Id32& dest) {
        const auto m = parse_session_message(message(1, cls, dest, 0, 0));
        return route_session_message(t, *m);
    };
    const auto d1 = route(1, tag);
    ASSERT_TRUE(d1);
    EXPECT_EQ(d1->session, 2u);
    EXPECT_EQ(d1->message_class, SessionClass::Delivered);
    const auto d3 = route(3, other_tag);
    ASSERT_TRUE(d3);
    EXPECT_EQ(d3->message_class, SessionClass::Direct);
    EXPECT_FALSE(route(2, tag)) << "class 2 is never delivered";
    EXPECT_FALSE(route(1, test::id32(0x99))) << "not connected";
    session_unregister(t, 2);
    EXPECT_FALSE(route(1, tag));
}

}  // namespace
}  // namespace zv::overlay
