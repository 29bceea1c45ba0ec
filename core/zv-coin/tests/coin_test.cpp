#include "core/zv-coin/coin.h"

#include <gtest/gtest.h>
#include <zavrona/coin.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/common/crypto.h"
#include "core/zv-coin/coin_constants.h"
#include "tests/support/hex.h"

namespace {

using zv::test::hex;
using u128 = unsigned __int128;
using Bytes32 = std::array<uint8_t, 32>;

constexpr uint64_t kNeedsAge = 1792354500, kLastGenesis = 1792443599, kAccrual = 1792702800;
constexpr uint64_t kT = 1790000000;  // an ordinary time before all three dates

Bytes32 fill(uint8_t b) {
    Bytes32 d;
    d.fill(b);
    return d;
}

void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void put128(uint8_t* p, u128 v) {
    put64(p, static_cast<uint64_t>(v));
    put64(p + 8, static_cast<uint64_t>(v >> 64));
}
u128 get128(const uint8_t* p) {
    return (u128{get64(p + 8)} << 64) | get64(p);
}

// The account state, written and read by the offsets of its layout table.
struct St {
    Bytes32 head{};
    uint64_t steps = 0, born = 0, mint_until = 0;
    u128 balance = 0, pot = 0;
    uint64_t last_seen = 0;
    uint8_t closed = 0;
    u128 minted = 0;

    std::array<uint8_t, 113> bytes() const {
        std::array<uint8_t, 113> b{};
        std::memcpy(b.data(), head.data(), 32);
        put64(&b[32], steps);
        put64(&b[40], born);
        put64(&b[48], mint_until);
        put128(&b[56], balance);
        put128(&b[72], pot);
        put64(&b[88], last_seen);
        b[96] = closed;
        put128(&b[97], minted);
        return b;
    }
    static St from(const uint8_t* b) {
        St s;
        std::memcpy(s.head.data(), b, 32);
        s.steps = get64(b + 32);
        s.born = get64(b + 40);
        s.mint_until = get64(b + 48);
        s.balance = get128(b + 56);
        s.pot = get128(b + 72);
        s.last_seen = get64(b + 88);
        s.closed = b[96];
        s.minted = get128(b + 97);
        return s;
    }
};

// A born account: one record applied long ago, genesis closed.
St born_account(u128 balance = 0, u128 pot = 0) {
    St s;
    s.head = fill(0xAB);
    s.steps = 1;
    s.born = s.mint_until = s.last_seen = kT - 100000;
    s.balance = balance;
    s.pot = pot;
    s.closed = 1;
    return s;
}

struct V3 {
    uint8_t op = 1;
    uint64_t amount = 1;
    Bytes32 prev{}, a{}, b{}, c{};
    uint64_t num_a = 0, num_b = 0;
    uint8_t key = 0x42;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> r(5443, 0);
        std::memcpy(r.data(), "ZVTX", 4);
        r[4] = 3;
        r[5] = op;
        put64(&r[6], amount);
        std::memset(&r[14], 0x5A, 24);  // not interpreted
        std::memcpy(&r[38], prev.data(), 32);
        std::memcpy(&r[70], a.data(), 32);
        std::memcpy(&r[102], b.data(), 32);
        std::memcpy(&r[134], c.data(), 32);
        put64(&r[166], num_a);
        put64(&r[174], num_b);
        std::memset(&r[182], key, 1952);
        std::memset(&r[2134], 0x99, 3309);  // a signature the step does not check
        return r;
    }
};

std::vector<uint8_t> v2(uint64_t amount, const Bytes32& prev, uint8_t key = 0x42) {
    std::vector<uint8_t> r(5362, 0);
    std::memcpy(r.data(), "ZVTX", 4);
    r[4] = 2;
    put64(&r[5], amount);
    std::memset(&r[37], 0x33, 32);
    std::memcpy(&r[69], prev.data(), 32);
    std::memset(&r[101], key, 1952);
    return r;
}

Bytes32 owner_of(uint8_t key) {
    const std::vector<uint8_t> k(1952, key);
    const zv::Digest d = zv::sha256(k);
    Bytes32 o;
    std::copy(d.begin(), d.end(), o.begin());
    return o;
}

struct Summary {
    Bytes32 sender{};
    uint64_t amount = 0, sent_at = 0;
    Bytes32 to{};
    uint64_t split = 0;
    std::array<uint8_t, 88> bytes() const {
        std::array<uint8_t, 88> b{};
        std::memcpy(b.data(), sender.data(), 32);
        put64(&b[32], amount);
        put64(&b[40], sent_at);
        std::memcpy(&b[48], to.data(), 32);
        put64(&b[80], split);
        return b;
    }
};

struct Outcome {
    int32_t rc;
    St state;
    uint64_t pot_drawn;
    uint8_t pot_drawn_set;
    bool untouched;
};

Outcome run(const St& in, const std::vector<uint8_t>& record, uint64_t now,
            const Summary* send = nullptr, int32_t settled = 0) {
    const auto sin = in.bytes();
    std::array<uint8_t, 113> sout;
    sout.fill(0xEE);
    uint64_t drawn = 0xEEEE;
    uint8_t set = 0xEE;
    std::array<uint8_t, 88> sb{};
    if (send) sb = send->bytes();
    Outcome o{};
    o.rc = zv_coin_step(sin.data(), record.data(), record.size(), now, send ? sb.data() : nullptr,
                        settled, sout.data(), &drawn, &set);
    o.untouched = drawn == 0xEEEE && set == 0xEE &&
                  std::all_of(sout.begin(), sout.end(), [](uint8_t b) { return b == 0xEE; });
    o.state = St::from(sout.data());
    o.pot_drawn = drawn;
    o.pot_drawn_set = set;
    return o;
}

std::string text_of(uint32_t code) {
    uint8_t buf[32];
    const int32_t n = zv_coin_refusal(code, buf, sizeof buf);
    return n < 0 ? std::to_string(n) : std::string(reinterpret_cast<char*>(buf), n);
}

TEST(CoinAllowance, Values) {
    const struct {
        uint64_t age;
        u128 value;
    } cases[] = {{0, 0},  {1, 2},    {3, 6},         {4, 10},        {7, 22},
                 {8, 28}, {60, 488}, {8191, 180230}, {8192, 180256}, {86400, 2213664}};
    for (const auto& c : cases) EXPECT_TRUE(zv::coin::allowance(c.age) == c.value) << c.age;
    // The widest age stays exact in 128 bits (value from the dyadic sum in Python).
    const u128 expect = u128{479615345916448309ull} * 1000u + 254u;
    EXPECT_TRUE(zv::coin::allowance(UINT64_MAX) == expect);
}

TEST(CoinRefusal, TextsAndBufferRules) {
    const char* texts[] = {"not on the head", "overspend",      "split",        "genesis",
                           "genesis late",    "genesis amount", "genesis past", "no birth",
                           "interval",        "allowance",      "no send",      "amount",
                           "not yours",       "early",          "settled"};
    for (uint32_t code = 1; code <= 15; ++code) EXPECT_EQ(text_of(code), texts[code - 1]) << code;
    EXPECT_EQ(zv_coin_refusal(0, nullptr, 0), ZV_ERR_MALFORMED);
    EXPECT_EQ(zv_coin_refusal(16, nullptr, 0), ZV_ERR_MALFORMED);
    uint8_t buf[15];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(zv_coin_refusal(1, buf, 14), ZV_ERR_BUFFER);
    EXPECT_EQ(buf[0], 0xEE);
    EXPECT_EQ(zv_coin_refusal(1, buf, 15), 15);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 15), "not on the head");

    uint8_t fold[6];
    EXPECT_EQ(zv_coin_fold(fold, 5), ZV_ERR_BUFFER);
    EXPECT_EQ(zv_coin_fold(fold, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(fold), 6), "fold-6");
}

// One scenario per refusal code; every refusal leaves all outputs untouched.
TEST(CoinStep, EveryRefusal) {
    const St acct = born_account(70, 50);
    const Bytes32 payee = owner_of(0x42);
    Summary send;
    send.sender = owner_of(0x51);
    send.amount = 10;
    send.sent_at = kT;
    send.to = [&] {
        const zv::Digest d = zv::coin::payee_digest(payee, fill(0x77));
        Bytes32 o;
        std::copy(d.begin(), d.end(), o.begin());
        return o;
    }();
    V3 claim{.op = 2, .amount = 10, .prev = acct.head, .b = fill(0x77), .c = fill(1)};
    V3 wrong_claim = claim;
    wrong_claim.b = fill(0x78);
    V3 reclaim{.op = 4, .amount = 10, .prev = acct.head, .c = fill(1), .key = 0x51};
    St fresh;
    fresh.head = fill(0xAB);
    St closed_fresh = fresh;
    closed_fresh.closed = 1;

    const struct {
        int32_t code;
        St state;
        std::vector<uint8_t> record;
        uint64_t now;
        const Summary* send;
        int32_t settled;
    } cases[] = {
        {1, acct, V3{.op = 1, .amount = 5, .prev = fill(0xAC), .b = fill(9)}.bytes(), kT, nullptr,
         0},
        {2, acct, V3{.op = 1, .amount = 130, .prev = acct.head, .b = fill(9), .num_a = 60}.bytes(),
         kT, nullptr, 0},
        {3, acct, V3{.op = 1, .amount = 100, .prev = acct.head, .b = fill(9), .num_a = 0}.bytes(),
         kT, nullptr, 0},
        {3, acct, V3{.op = 1, .amount = 100, .prev = acct.head, .b = fill(9), .num_a = 50}.bytes(),
         kT, nullptr, 0},
        {4, closed_fresh, V3{.op = 5, .amount = 0, .prev = fresh.head}.bytes(), kT, nullptr, 0},
        {5, fresh, V3{.op = 5, .amount = 1, .prev = fresh.head}.bytes(), kLastGenesis + 1, nullptr,
         0},
        {6, fresh, V3{.op = 5, .amount = 110040865, .prev = fresh.head}.bytes(), kNeedsAge - 1,
         nullptr, 0},
        {7, fresh, V3{.op = 5, .amount = 1, .prev = fresh.head}.bytes(), kNeedsAge, nullptr, 0},
        {8, fresh, V3{.op = 3, .amount = 1, .prev = fresh.head, .num_a = 0, .num_b = 60}.bytes(),
         kT, nullptr, 0},
        {9, acct,
         V3{.op = 3,
            .amount = 1,
            .prev = acct.head,
            .num_a = acct.mint_until,
            .num_b = acct.mint_until + 59}
             .bytes(),
         kT, nullptr, 0},
        {10, acct,
         V3{.op = 3, .amount = 489, .prev = acct.head, .num_a = acct.born, .num_b = acct.born + 60}
             .bytes(),
         kT, nullptr, 0},
        {11, acct, claim.bytes(), kT, nullptr, 0},
        {12, acct,
         V3{.op = 2, .amount = 11, .prev = acct.head, .b = fill(0x77), .c = fill(1)}.bytes(), kT,
         &send, 0},
        {13, acct, wrong_claim.bytes(), kT, &send, 0},
        {13, acct, wrong_claim.bytes(), kT, &send, 1},
        {14, acct, reclaim.bytes(), kT + 86399, &send, 0},
        {14, acct, reclaim.bytes(), kT + 86399, &send, 1},
        {15, acct, claim.bytes(), kT, &send, 1},
        {15, acct, reclaim.bytes(), kT + 86400, &send, 1},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.state, c.record, c.now, c.send, c.settled);
        EXPECT_EQ(o.rc, c.code) << text_of(c.code);
        EXPECT_TRUE(o.untouched) << c.code;
    }
    // The same claim and reclaim are applied when not settled and in time.
    EXPECT_EQ(run(acct, claim.bytes(), kT, &send).rc, 0);
    EXPECT_EQ(run(acct, reclaim.bytes(), kT + 86400, &send).rc, 0);
    V3 foreign_reclaim = reclaim;
    foreign_reclaim.key = 0x52;
    EXPECT_EQ(run(acct, foreign_reclaim.bytes(), kT + 86400, &send).rc, 13);
}

TEST(CoinStep, PrevIsJudgedBeforeAnyAmountRule) {
    const St acct = born_account(0, 0);
    // An overspend, a wrong split and a mint beyond allowance, all off the head.
    for (const V3& r : {V3{.op = 1, .amount = 1000, .prev = fill(1), .b = fill(9), .num_a = 3},
                        V3{.op = 3,
                        .amount = 1u << 30,
                        .prev = fill(1),
                        .num_a = acct.born,
                        .num_b = acct.born + 60},
                        V3{.op = 2, .amount = 10, .prev = fill(1), .b = fill(9), .c = fill(1)}})
        EXPECT_EQ(run(acct, r.bytes(), kT).rc, 1);
    // A malformed record is malformed even off the head.
    EXPECT_EQ(run(acct, V3{.op = 1, .amount = 10, .prev = fill(1)}.bytes(), kT).rc,
              ZV_ERR_MALFORMED);
}

TEST(CoinStep, MalformedRecordsAndStates) {
    const St acct = born_account(100, 0);
    auto with = [](std::vector<uint8_t> r, size_t n) {
        r.resize(n, 0);
        return r;
    };
    const V3 send{.op = 1, .amount = 10, .prev = acct.head, .b = fill(9)};
    std::vector<std::vector<uint8_t>> bad = {
        with(send.bytes(), 5442),
        with(send.bytes(), 5444),
        with(send.bytes(), 4),
        with(v2(10, acct.head), 5361),
        v2(0, acct.head),
        V3{.op = 0, .amount = 10, .prev = acct.head}.bytes(),
        V3{.op = 6, .amount = 10, .prev = acct.head}.bytes(),
        V3{.op = 1, .amount = 10, .prev = acct.head}.bytes(),  // send, data_b zero
        V3{.op = 1, .amount = 10, .prev = acct.head, .b = fill(9), .c = fill(1)}
            .bytes(),  // send, data_c set
        V3{.op = 1, .amount = 10, .prev = acct.head, .b = fill(9), .num_b = 1}.bytes(),
        V3{.op = 1, .amount = 10, .prev = acct.head, .b = fill(9), .num_a = 11}
            .bytes(),  // part above amount
        V3{.op = 1, .amount = 0, .prev = acct.head, .b = fill(9)}.bytes(),
        V3{.op = 2, .amount = 10, .prev = acct.head, .a = fill(1), .c = fill(1)}.bytes(),
        V3{.op = 2, .amount = 10, .prev = acct.head}.bytes(),  // claim, data_c zero
        V3{.op = 3, .amount = 10, .prev = acct.head, .a = fill(1), .num_b = 60}.bytes(),
        V3{.op = 3, .amount = 0, .prev = acct.head, .num_b = 60}.bytes(),
        V3{.op = 4, .amount = 10, .prev = acct.head, .c = fill(1), .num_a = 1}.bytes(),
        V3{.op = 4, .amount = 10, .prev = acct.head}.bytes(),
        V3{.op = 5, .amount = 10, .prev = acct.head, .num_a = 1}.bytes(),
        V3{.op = 5, .amount = 10, .prev = acct.head, .b = fill(1)}.bytes(),
    };
    auto r = send.bytes();
    r[0] = 'Y';
    bad.push_back(r);
    r = send.bytes();
    r[4] = 4;
    bad.push_back(r);
    for (size_t i = 0; i < bad.size(); ++i) {
        const Outcome o = run(acct, bad[i], kT);
        EXPECT_EQ(o.rc, ZV_ERR_MALFORMED) << i;
        EXPECT_TRUE(o.untouched) << i;
    }
    St broken = acct;
    broken.closed = 2;
    EXPECT_EQ(run(broken, send.bytes(), kT).rc, ZV_ERR_MALFORMED);
    const auto sb = broken.bytes();
    uint8_t out[113];
    EXPECT_EQ(zv_coin_at_now(sb.data(), kT, out), ZV_ERR_MALFORMED);
}

TEST(CoinStep, SendAndSpendSplitTheGenesisPot) {
    const St acct = born_account(70, 50);
    Outcome o = run(
        acct, V3{.op = 1, .amount = 100, .prev = acct.head, .b = fill(9), .num_a = 30}.bytes(), kT);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 0 && o.state.pot == 20);
    EXPECT_EQ(o.pot_drawn, 0u);
    EXPECT_EQ(o.pot_drawn_set, 0);
    EXPECT_EQ(o.state.steps, 2u);
    EXPECT_EQ(o.state.born, acct.born);
    EXPECT_EQ(o.state.last_seen, kT);
    const auto rec =
        V3{.op = 1, .amount = 100, .prev = acct.head, .b = fill(9), .num_a = 30}.bytes();
    EXPECT_EQ(hex(o.state.head), hex(zv::sha256(rec)));

    const auto spend = v2(100, acct.head);
    o = run(acct, spend, kT);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 0 && o.state.pot == 20);
    EXPECT_EQ(o.pot_drawn, 30u);
    EXPECT_EQ(o.pot_drawn_set, 1);
    EXPECT_EQ(o.state.closed, 1);
    EXPECT_EQ(run(acct, v2(121, acct.head), kT).rc, 2);

    St open = acct;
    open.closed = 0;
    o = run(open, spend, kT);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 70 && o.state.pot == 50);
    EXPECT_EQ(o.pot_drawn, 0u);
    EXPECT_EQ(o.pot_drawn_set, 0);
    EXPECT_EQ(o.state.closed, 0);
    EXPECT_EQ(o.state.steps, 2u);
    EXPECT_EQ(hex(o.state.head), hex(zv::sha256(spend)));
}

TEST(CoinStep, FirstRecordBearsTheAccount) {
    St fresh;
    fresh.head = fill(0xAB);
    fresh.last_seen = kT + 5;
    const Outcome o = run(fresh, V3{.op = 5, .amount = 0, .prev = fresh.head}.bytes(), kT);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.state.steps, 1u);
    EXPECT_EQ(o.state.born, kT);
    EXPECT_EQ(o.state.mint_until, kT);
    EXPECT_EQ(o.state.last_seen, kT + 5);
    EXPECT_EQ(o.state.closed, 1);

    St full = born_account();
    full.steps = UINT64_MAX;
    EXPECT_EQ(
        run(full, V3{.op = 1, .amount = 1, .prev = full.head, .b = fill(9), .num_a = 1}.bytes(), kT)
            .rc,
        2);
    full.balance = 1;
    const Outcome sat =
        run(full, V3{.op = 1, .amount = 1, .prev = full.head, .b = fill(9)}.bytes(), kT);
    ASSERT_EQ(sat.rc, 0);
    EXPECT_EQ(sat.state.steps, UINT64_MAX);
}

// Genesis and minting around the three fixed dates.
TEST(CoinStep, FixedDates) {
    St fresh;
    fresh.head = fill(0xAB);
    auto genesis = [&](const St& s, uint64_t amount) {
        return V3{.op = 5, .amount = amount, .prev = s.head}.bytes();
    };
    St young = born_account();
    young.closed = 0;
    young.born = kNeedsAge - 3;  // allowance(3) = 6
    St old = young;
    old.born = kNeedsAge - 86400;

    const struct {
        const char* what;
        St state;
        uint64_t amount, now;
        int32_t rc;
    } cases[] = {
        {"largest, last second without age", fresh, 110040864, kNeedsAge - 1, 0},
        {"too large", fresh, 110040865, kNeedsAge - 1, 6},
        {"new account once age counts", fresh, 1, kNeedsAge, 7},
        {"young account within allowance", young, 6, kNeedsAge, 0},
        {"young account beyond allowance", young, 7, kNeedsAge, 7},
        {"last second", old, 1, kLastGenesis, 0},
        {"one second late", old, 1, kLastGenesis + 1, 5},
        {"late and too large", old, 110040865, kLastGenesis + 1, 5},
        {"zero, late", fresh, 0, kLastGenesis + 1, 0},
        {"zero, much later", young, 0, kAccrual + 1000, 0},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.state, genesis(c.state, c.amount), c.now);
        EXPECT_EQ(o.rc, c.rc) << c.what;
        if (o.rc == 0) {
            EXPECT_TRUE(o.state.pot == c.amount) << c.what;
        }
    }
    // Genesis replaces the pot rather than adding to it.
    St potted = young;
    potted.pot = 999;
    const Outcome o = run(potted, genesis(potted, 0), kT);
    EXPECT_TRUE(o.rc == 0 && o.state.pot == 0);

    // The mint cap follows the allowance curve up to the last genesis second, then the age itself.
    const St acct = born_account();
    auto mint = [&](uint64_t amount) {
        return V3{.op = 3,
                  .amount = amount,
                  .prev = acct.head,
                  .num_a = acct.mint_until,
                  .num_b = acct.born + 60}
            .bytes();
    };
    EXPECT_EQ(run(acct, mint(488), kLastGenesis).rc, 0);
    EXPECT_EQ(run(acct, mint(489), kLastGenesis).rc, 10);
    EXPECT_EQ(run(acct, mint(60), kLastGenesis + 1).rc, 0);
    EXPECT_EQ(run(acct, mint(61), kLastGenesis + 1).rc, 10);
}

TEST(CoinStep, MintIntervals) {
    St acct = born_account();
    acct.minted = 100;
    const uint64_t mu = acct.mint_until;
    auto mint = [&](uint64_t start, uint64_t end, uint64_t amount = 10) {
        return V3{.op = 3, .amount = amount, .prev = acct.head, .num_a = start, .num_b = end}
            .bytes();
    };
    EXPECT_EQ(run(acct, mint(mu, mu + 59), kT).rc, 9);
    EXPECT_EQ(run(acct, mint(mu - 1, mu + 60), kT).rc, 9);
    EXPECT_EQ(run(acct, mint(mu, mu + 60), mu + 59).rc, 9);
    EXPECT_EQ(run(acct, mint(UINT64_MAX - 10, UINT64_MAX), UINT64_MAX).rc, 9);
    const Outcome o = run(acct, mint(mu, mu + 60), mu + 60);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.state.mint_until, mu + 60);
    EXPECT_TRUE(o.state.minted == 110 && o.state.balance == 10);
    // 100 already used of allowance(60) = 488: 388 more fit, 389 do not.
    EXPECT_EQ(run(acct, mint(mu, mu + 60, 388), kT).rc, 0);
    EXPECT_EQ(run(acct, mint(mu, mu + 60, 389), kT).rc, 10);
}

TEST(CoinAccrual, AtNowAndInsideTheStep) {
    St acct = born_account();
    acct.born = kAccrual - 1000;
    acct.last_seen = 0;
    acct.minted = 400;
    const auto in = acct.bytes();
    uint8_t out[113];
    ASSERT_EQ(zv_coin_at_now(in.data(), kAccrual - 1, out), 0);
    EXPECT_EQ(hex(std::vector<uint8_t>(out, out + 113)), hex(in));
    ASSERT_EQ(zv_coin_at_now(in.data(), kAccrual, out), 0);
    St s = St::from(out);
    EXPECT_TRUE(s.balance == 600 && s.minted == 1000);
    EXPECT_EQ(s.last_seen, 0u);

    // A later last_seen stands in for an earlier now.
    St seen = acct;
    seen.last_seen = kAccrual + 10;
    const auto seen_in = seen.bytes();
    ASSERT_EQ(zv_coin_at_now(seen_in.data(), 5, out), 0);
    EXPECT_TRUE(St::from(out).balance == 610);

    // In place, and never for an unborn account.
    auto buf = acct.bytes();
    ASSERT_EQ(zv_coin_at_now(buf.data(), kAccrual, buf.data()), 0);
    EXPECT_TRUE(St::from(buf.data()).balance == 600);
    St unborn = acct;
    unborn.steps = 0;
    const auto ub = unborn.bytes();
    ASSERT_EQ(zv_coin_at_now(ub.data(), kAccrual + 5000, out), 0);
    EXPECT_TRUE(St::from(out).balance == 0);

    // A version-3 step accrues before its rule: the fresh units pay for this send.
    const Outcome o =
        run(acct, V3{.op = 1, .amount = 600, .prev = acct.head, .b = fill(9)}.bytes(), kAccrual);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 0 && o.state.minted == 1000);
    // A version-2 spend does not.
    EXPECT_EQ(run(acct, v2(600, acct.head), kAccrual).rc, 2);
}

TEST(CoinClaim, PayeeLabelKnownAnswer) {
    EXPECT_EQ(zv::coin::kCoinPayeeLabel.text(), "zv-coin-to");
    // Values from hashlib: owner = SHA-256(42 x 1952), payee = SHA-256("zv-coin-to" || owner || 77
    // x 32).
    EXPECT_EQ(hex(owner_of(0x42)),
              "587a1e4a37aa6c5a79b48fcc47d3b937a732ef9248ab15b56360a80b085ce5cc");
    EXPECT_EQ(hex(zv::coin::payee_digest(owner_of(0x42), fill(0x77))),
              "46fee6dc27a76539baa11ae59dd4c0442a1362ca558ad240e631e39b4939991e");
}

TEST(CoinClaim, ReceiptKeepsThePotPartInThePot) {
    const St acct = born_account(5, 1);
    Summary send{.sender = owner_of(0x51), .amount = 40, .sent_at = kT, .split = 15};
    const zv::Digest to = zv::coin::payee_digest(owner_of(0x42), fill(0x77));
    std::copy(to.begin(), to.end(), send.to.begin());
    const V3 claim{
        .op = 2, .amount = 40, .prev = acct.head, .b = fill(0x77), .c = fill(1), .num_a = 15};
    Outcome o = run(acct, claim.bytes(), kT, &send);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 30 && o.state.pot == 16);
    V3 other_split = claim;
    other_split.num_a = 14;
    EXPECT_EQ(run(acct, other_split.bytes(), kT, &send).rc, 3);
    // A reclaim whose summary carries a pot part above balance + amount.
    Summary odd = send;
    odd.split = 46;
    const V3 reclaim{.op = 4, .amount = 40, .prev = acct.head, .c = fill(1), .key = 0x51};
    EXPECT_EQ(run(acct, reclaim.bytes(), kT + 86400, &odd).rc, 3);
    odd.split = 45;
    o = run(acct, reclaim.bytes(), kT + 86400, &odd);
    ASSERT_EQ(o.rc, 0);
    EXPECT_TRUE(o.state.balance == 0 && o.state.pot == 46);
}

// A send and its claim move value between two accounts without making or losing any.
TEST(CoinProperty, SendThenClaimConserves) {
    std::mt19937_64 rng(20261018);
    for (int i = 0; i < 300; ++i) {
        const u128 bal = rng() % 1000000000000ull, pot = rng() % 1000000000000ull;
        if (bal + pot == 0) continue;
        const uint64_t amount = 1 + static_cast<uint64_t>(rng() % static_cast<uint64_t>(bal + pot));
        const uint64_t part = amount > bal ? static_cast<uint64_t>(amount - bal) : 0;
        St a = born_account(bal, pot);
        St b = born_account(rng() % 1000000, rng() % 1000000);
        b.head = fill(0xBB);
        const Bytes32 nonce = fill(static_cast<uint8_t>(1 + i % 200));
        const zv::Digest to = zv::coin::payee_digest(owner_of(0x42), nonce);
        V3 send{.op = 1, .amount = amount, .prev = a.head, .b = {}, .num_a = part, .key = 0x51};
        std::copy(to.begin(), to.end(), send.b.begin());
        const uint64_t now = kT + i;
        const Outcome sa = run(a, send.bytes(), now);
        ASSERT_EQ(sa.rc, 0) << i;
        Summary sum{.sender = owner_of(0x51), .amount = amount, .sent_at = now, .split = part};
        std::copy(to.begin(), to.end(), sum.to.begin());
        const V3 claim{
            .op = 2, .amount = amount, .prev = b.head, .b = nonce, .c = fill(7), .num_a = part};
        const Outcome cb = run(b, claim.bytes(), now + 1, &sum);
        ASSERT_EQ(cb.rc, 0) << i;
        EXPECT_TRUE(a.balance + a.pot + b.balance + b.pot ==
                    sa.state.balance + sa.state.pot + cb.state.balance + cb.state.pot)
            << i;
        EXPECT_TRUE(a.pot + b.pot == sa.state.pot + cb.state.pot) << i;
    }
}

TEST(CoinExports, ANullRecordOfNoBytesAndAliasing) {
    const St acct = born_account(10, 0);
    const auto in = acct.bytes();
    const auto rec = V3{.op = 1, .amount = 4, .prev = acct.head, .b = fill(9)}.bytes();
    uint8_t out[113];
    uint64_t drawn = 0;
    uint8_t set = 0;
    EXPECT_EQ(zv_coin_step(in.data(), nullptr, 0, kT, nullptr, 0, out, &drawn, &set), ZV_ERR_ARG);
    auto buf = in;
    ASSERT_EQ(
        zv_coin_step(buf.data(), rec.data(), rec.size(), kT, nullptr, 0, buf.data(), &drawn, &set),
        0);
    EXPECT_TRUE(St::from(buf.data()).balance == 6);
}

}  // namespace
