#include "core/zv-rendezvous/rv_record.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/zv-overlay/session.h"
#include "core/zv-rendezvous/dht_node.h"
#include "tests/support/hex.h"

namespace zv::rendezvous {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct RecordBuilder {
    std::array<std::uint8_t, 32> tag{};
    std::vector<std::pair<std::uint8_t, Bytes>> entries;
    std::uint64_t expiry = 1000;
    RecordBuilder& v4(const char* a, std::uint16_t port) {
        Bytes d(4);
        inet_pton(AF_INET, a, d.data());
        d.push_back(static_cast<std::uint8_t>(port >> 8));
        d.push_back(static_cast<std::uint8_t>(port));
        entries.push_back({3, d});
        return *this;
    }
    RecordBuilder& v6(const char* a, std::uint16_t port) {
        Bytes d(16);
        inet_pton(AF_INET6, a, d.data());
        d.push_back(static_cast<std::uint8_t>(port >> 8));
        d.push_back(static_cast<std::uint8_t>(port));
        entries.push_back({2, d});
        return *this;
    }
    RecordBuilder& raw(std::uint8_t kind, Bytes d) {
        entries.push_back({kind, std::move(d)});
        return *this;
    }
    Bytes build() const {
        Bytes r(tag.begin(), tag.end());
        r.push_back(static_cast<std::uint8_t>(entries.size()));
        for (const auto& [k, d] : entries) {
            r.push_back(k);
            r.push_back(static_cast<std::uint8_t>(d.size()));
            r.insert(r.end(), d.begin(), d.end());
        }
        r.insert(r.end(), 40, 0xab);
        for (int i = 0; i < 8; ++i) r.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
        return r;
    }
};

std::optional<std::string> resolve(const Bytes& value, std::uint64_t now = 0,
                                   const std::array<std::uint8_t, 32>* account = nullptr) {
    const DhtItem items[] = {{1, value}};
    return resolve_items(items, now, account);
}

TEST(RendezvousRecord, ParseAndResolveTable) {
    const Bytes empty = RecordBuilder{}.build();
    EXPECT_EQ(empty.size(), 81u);
    EXPECT_TRUE(parse_rendezvous_record(empty));
    EXPECT_EQ(resolve(empty), std::nullopt);

    Bytes trailing = empty;
    trailing.push_back(0);
    EXPECT_FALSE(parse_rendezvous_record(trailing));
    EXPECT_FALSE(parse_rendezvous_record(Bytes(empty.begin(), empty.end() - 1)));

    RecordBuilder local;
    local.v4("10.0.0.5", 9000).v6("fe80::1", 9000);
    EXPECT_EQ(resolve(local.build()), std::nullopt);
    local.v4("203.0.113.7", 9000);
    EXPECT_EQ(resolve(local.build()), "203.0.113.7:9000");

    EXPECT_EQ(resolve(RecordBuilder{}.v6("::ffff:192.168.1.2", 1).build()), std::nullopt);
    EXPECT_EQ(resolve(RecordBuilder{}.v6("2606:4700::1", 443).build()), "[2606:4700::1]:443");
    // Kind 1 is carried, wrong lengths are skipped, kind 4 spoils the record.
    EXPECT_EQ(
        resolve(RecordBuilder{}.raw(1, {1, 2}).raw(3, {8, 8, 8, 8}).v4("8.8.4.4", 53).build()),
        "8.8.4.4:53");
    EXPECT_FALSE(parse_rendezvous_record(RecordBuilder{}.v4("8.8.8.8", 1).raw(4, {}).build()));
    EXPECT_FALSE(parse_rendezvous_record(RecordBuilder{}.raw(0, {}).build()));
    // n larger than what can follow.
    Bytes bad_n = empty;
    bad_n[32] = 25;
    EXPECT_FALSE(parse_rendezvous_record(bad_n));
    // An entry whose data runs past the end.
    Bytes cut = RecordBuilder{}.v4("8.8.8.8", 1).build();
    cut[34] = 200;
    EXPECT_FALSE(parse_rendezvous_record(cut));
}

TEST(RendezvousRecord, ExpiryAndAccount) {
    RecordBuilder b;
    b.v4("8.8.8.8", 53).expiry = 1000;
    const std::array<std::uint8_t, 32> account{1, 2, 3};
    b.tag = overlay::overlay_tag(account);
    const Bytes r = b.build();
    EXPECT_EQ(resolve(r, 1000), "8.8.8.8:53");  // expiry == now still valid
    EXPECT_EQ(resolve(r, 1001), std::nullopt);
    EXPECT_EQ(resolve(r, 0, &account), "8.8.8.8:53");
    const std::array<std::uint8_t, 32> other{9};
    EXPECT_EQ(resolve(r, 0, &other), std::nullopt);

    // The tag is SHA-256 of "zv-overlay", a zero byte and the account id.
    Bytes in{'z', 'v', '-', 'o', 'v', 'e', 'r', 'l', 'a', 'y', 0};
    in.insert(in.end(), account.begin(), account.end());
    std::array<std::uint8_t, 32> want;
    SHA256(in.data(), in.size(), want.data());
    EXPECT_EQ(overlay::overlay_tag(account), want);
}

TEST(RendezvousRecord, TheNewestItemWins) {
    const Bytes old_rec = RecordBuilder{}.v4("8.8.8.8", 1).build();
    const Bytes new_rec = RecordBuilder{}.v4("9.9.9.9", 2).build();
    const DhtItem stale_first[] = {{5, old_rec}, {7, new_rec}, {6, old_rec}};
    EXPECT_EQ(resolve_items(stale_first, 0, nullptr), "9.9.9.9:2");
    // Equal numbers: the value greater in byte order.
    const DhtItem tie[] = {{7, old_rec}, {7, new_rec}};
    EXPECT_EQ(choose_item(tie)->value, std::max(old_rec, new_rec));
    EXPECT_EQ(choose_item(std::span<const DhtItem>{}), nullptr);
}

TEST(RendezvousRecord, TargetIsSha1OfKeyAndSalt) {
    std::array<std::uint8_t, 32> key;
    std::array<std::uint8_t, 20> salt;
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 20; ++i) salt[i] = static_cast<std::uint8_t>(100 + i);
    Bytes in(key.begin(), key.end());
    in.insert(in.end(), salt.begin(), salt.end());
    std::array<std::uint8_t, 20> want;
    SHA1(in.data(), in.size(), want.data());
    EXPECT_EQ(item_target(key, salt), want);
}

// The two mutable-item vectors of BEP 44 (without and with a salt), then
// forgeries of the salted one: any field changed, another key, a flipped
// signature bit. The node hands over only items that pass this check.
TEST(DhtItem, Bep44SignatureVectorsAndForgeries) {
    const Bytes key =
        test::unhex("77ff84905a91936367c01360803104f92432fcd904a43511876df5cdf3e7e548");
    const Bytes unsalted = test::unhex(
        "305ac8aeb6c9c151fa120f120ea2cfb923564e11552d06a5d856091e5e853cff"
        "1260d3f39e4999684aa92eb73ffd136e6f4f3ecbfda0ce53a1608ecd7ae21f01");
    const Bytes salted = test::unhex(
        "6834284b6b24c3204eb2fea824d82f88883a3d95e8b4a21b8c0ded553d17d17d"
        "df9a8a7104b1258f30bed3787e6cb896fca78c58f8e03b5f18f14951a87d9a08");
    Bytes other_key = key;
    other_key[0] ^= 1;
    Bytes flipped = salted;
    flipped[63] ^= 0x10;
    struct Case {
        const Bytes* key;
        std::string salt;
        std::int64_t seq;
        std::string value;
        const Bytes* sig;
        bool ok;
    } cases[] = {
        {&key, "", 1, "12:Hello World!", &unsalted, true},
        {&key, "foobar", 1, "12:Hello World!", &salted, true},
        {&key, "", 1, "12:Hello World!", &salted, false},
        {&key, "foobaz", 1, "12:Hello World!", &salted, false},
        {&key, "foobar", 2, "12:Hello World!", &salted, false},
        {&key, "foobar", 1, "12:Hello World?", &salted, false},
        {&other_key, "foobar", 1, "12:Hello World!", &salted, false},
        {&key, "foobar", 1, "12:Hello World!", &flipped, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            mutable_item_signed(std::span<const std::uint8_t, 32>(c.key->data(), 32), c.salt, c.seq,
                                c.value, std::span<const std::uint8_t, 64>(c.sig->data(), 64)),
            c.ok)
            << c.salt << " " << c.seq << " " << c.value;
}

}  // namespace
}  // namespace zv::rendezvous
