#include "ZavronaNSE/box/records.h"

#include <gtest/gtest.h>

#include <random>

#include "box_fixture.h"

namespace zv::nse {
namespace {

using json::Json;
using test::BoxEnv;

const std::string G = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string I = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

Json invite() {
    return {{"game", G},           {"id", G},       {"parent", ""}, {"kind", "invite"},
            {"at", 1700000000000}, {"seconds", 300}};
}
Json step(const char* kind) {
    return {{"game", G}, {"id", I}, {"parent", G}, {"kind", kind}, {"at", 1700000000000}};
}
Json patched(Json j, const Json& patch) {
    j.merge_patch(patch);
    return j;
}
std::string letterText(const std::string& json,
                       std::string_view lead = "\xE2\x99\x9F Chess\nfree text\n") {
    return std::string(lead) + "zavrona://chess/1/" + text::base64url_encode(text::as_bytes(json));
}
std::string letterText(const Json& j) {
    return letterText(j.dump());
}

const Json kEnd = {{"outcome", "won"}, {"cause", "mate"}, {"moves", 10}};

TEST(ChessLetter, ChecksTable) {
    struct Case {
        const char* name;
        Json record;
        bool passes;
    } cases[] = {
        {"invite", invite(), true},
        {"invite without a clock", patched(invite(), {{"seconds", 0}}), true},
        {"invite with 120 s", patched(invite(), {{"seconds", 120}}), false},
        {"invite without seconds", patched(invite(), {{"seconds", nullptr}}), false},
        {"invite id other than game", patched(invite(), {{"id", I}}), false},
        {"invite with a parent", patched(invite(), {{"parent", I}}), false},
        {"invite with a move", patched(invite(), {{"move", "e4"}}), false},
        {"invite with an end", patched(invite(), {{"end", kEnd}}), false},
        {"invite stake 1", patched(invite(), {{"stake", 1}}), true},
        {"invite stake 0", patched(invite(), {{"stake", 0}}), false},
        {"move", step("move"), true},
        {"move with offerDraw", patched(step("move"), {{"offerDraw", true}}), true},
        {"move id equal to game", patched(step("move"), {{"id", G}}), false},
        {"move without parent", patched(step("move"), {{"parent", ""}}), false},
        {"move with seconds", patched(step("move"), {{"seconds", 300}}), false},
        {"move of 6 bytes", patched(step("move"), {{"move", "e7e8qq"}}), false},
        {"move coins 0", patched(step("move"), {{"coins", 0}}), true},
        {"move coins too many", patched(step("move"), {{"coins", 1000000000001}}), false},
        {"draw with offerDraw", patched(step("draw"), {{"offerDraw", false}}), false},
        {"draw spent", patched(step("draw"), {{"spent", 86400000}}), true},
        {"draw spent too long", patched(step("draw"), {{"spent", 86400001}}), false},
        {"resign spent", patched(step("resign"), {{"spent", 5}}), false},
        {"claim with a move", patched(step("claim"), {{"move", "e4"}}), true},
        {"resign with a move", patched(step("resign"), {{"move", "e4"}}), false},
        {"accept with an end", patched(step("accept"), {{"end", kEnd}}), false},
        {"decline with an end", patched(step("decline"), {{"end", kEnd}}), true},
        {"end of 10000 moves", patched(step("end"), {{"end", patched(kEnd, {{"moves", 10000}})}}),
         true},
        {"end of 10001 moves", patched(step("end"), {{"end", patched(kEnd, {{"moves", 10001}})}}),
         false},
        {"unknown kind", patched(step("move"), {{"kind", "castle"}}), false},
        {"unknown outcome", patched(step("end"), {{"end", patched(kEnd, {{"outcome", "won?"}})}}),
         false},
        {"unknown cause", patched(step("end"), {{"end", patched(kEnd, {{"cause", "boredom"}})}}),
         false},
        {"at in the year 3000", patched(step("move"), {{"at", 32503680000000}}), true},
        {"at after it", patched(step("move"), {{"at", 32503680000001}}), false},
        {"at negative", patched(step("move"), {{"at", -1}}), false},
        {"upper-case uuid", patched(step("move"), {{"id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"}}),
         true},
        {"uuid without dashes",
         patched(step("move"), {{"id", "7c9e6679742540de944be07fc1f90ae7abcd"}}), false},
        {"unknown member", patched(step("move"), {{"colour", "white"}}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeChessLetter(letterText(c.record)).has_value(), c.passes) << c.name;
}

TEST(ChessLetter, TypeStrictness) {
    struct Case {
        const char* name;
        Json patch;
        bool passes;
    } cases[] = {
        {"integral float", {{"at", 1700000000000.0}}, true},
        {"fraction", {{"at", 1700000000000.5}}, false},
        {"integer as text", {{"at", "1700000000000"}}, false},
        {"number beyond 64 bits", {{"at", 1e30}}, false},
        {"null optional", {{"move", nullptr}}, true},
        {"text as move", {{"move", 5}}, false},
        {"bool as number", {{"offerDraw", 1}}, false},
        {"null required", {{"parent", nullptr}}, false},
        {"kind as number", {{"kind", 3}}, false},
        {"end not an object", {{"end", "mate"}}, false},
    };
    for (const auto& c : cases) {
        Json j = step("move");
        for (auto it = c.patch.begin(); it != c.patch.end(); ++it) j[it.key()] = it.value();
        EXPECT_EQ(decodeChessLetter(letterText(j.dump())).has_value(), c.passes) << c.name;
    }
}

TEST(ChessLetter, TextForm) {
    const std::string good = letterText(step("move"));
    EXPECT_TRUE(decodeChessLetter(good));
    EXPECT_FALSE(decodeChessLetter(good.substr(4)));  // no pawn
    EXPECT_FALSE(decodeChessLetter("x" + good));
    // Padding is required.
    std::string unpadded = good;
    while (unpadded.back() == '=') unpadded.pop_back();
    if (unpadded != good) {
        EXPECT_FALSE(decodeChessLetter(unpadded));
    }
    // A record that needs no padding still decodes; the standard alphabet
    // characters are taken as well.
    EXPECT_FALSE(decodeChessLetter(good + "\n"));  // the last line is empty
    EXPECT_FALSE(decodeChessLetter(good + "\r\nmore"));
    // A valid last line is refused in a text of 2,049 bytes, kept at 2,048.
    const std::string link = letterText(step("move").dump(), "");
    auto sized = [&](std::size_t total) {
        return "\xE2\x99\x9F " + std::string(total - 4 - 1 - link.size(), 'x') + "\n" + link;
    };
    EXPECT_TRUE(decodeChessLetter(sized(2048)));
    const std::string padded = sized(2049);
    ASSERT_EQ(padded.size(), 2049u);
    EXPECT_FALSE(decodeChessLetter(padded));
    const auto letter = decodeChessLetter(good);
    ASSERT_TRUE(letter);
    EXPECT_FALSE(chessShowsBanner(*letter));
    EXPECT_TRUE(chessIsPastInvite(*letter));
    EXPECT_TRUE(chessShowsBanner(*decodeChessLetter(letterText(invite()))));
    EXPECT_TRUE(
        chessShowsBanner(*decodeChessLetter(letterText(patched(step("move"), {{"end", kEnd}})))));
}

// Records made from any valid choice of fields come back as they went, and
// any single byte changed in the link never crashes the decoder.
TEST(ChessLetter, RoundTripsAndSurvivesMutations) {
    std::mt19937_64 rng(20261231);
    const ZVChessLetter::Kind kinds[] = {
        ZVChessLetter::Kind::invite, ZVChessLetter::Kind::accept,  ZVChessLetter::Kind::decline,
        ZVChessLetter::Kind::move,   ZVChessLetter::Kind::resign,  ZVChessLetter::Kind::draw,
        ZVChessLetter::Kind::claim,  ZVChessLetter::Kind::timeout, ZVChessLetter::Kind::end};
    const std::int64_t clocks[] = {0, 300, 600, 900, 1800};
    using K = ZVChessLetter::Kind;
    for (int n = 0; n < 300; ++n) {
        ZVChessLetter l;
        l.kind = kinds[rng() % 9];
        l.game = G;
        l.at = static_cast<std::int64_t>(rng() % 32503680000001ULL);
        if (l.kind == K::invite) {
            l.id = G;
            l.seconds = clocks[rng() % 5];
            if (rng() % 2) l.stake = 1 + static_cast<std::int64_t>(rng() % 1000000000000ULL);
        } else {
            l.id = I;
            l.parent = G;
            if ((l.kind == K::move || l.kind == K::claim) && rng() % 2) l.move = "e2e4";
            if (l.kind == K::move && rng() % 2) l.offerDraw = rng() % 2 == 0;
            if (l.kind == K::move && rng() % 2)
                l.coins = static_cast<std::int64_t>(rng() % 1000000000001ULL);
            if ((l.kind == K::move || l.kind == K::draw || l.kind == K::claim ||
                 l.kind == K::timeout) &&
                rng() % 2)
                l.spent = static_cast<std::int64_t>(rng() % 86400001);
            if (l.kind != K::accept && rng() % 2)
                l.end = ZVChessEnd{static_cast<ZVChessEnd::Outcome>(rng() % 5),
                                   static_cast<ZVChessEnd::Cause>(rng() % 12),
                                   static_cast<std::int64_t>(rng() % 10001)};
        }
        const std::string t = letterText(encodeChessRecord(l));
        const auto back = decodeChessLetter(t);
        ASSERT_TRUE(back) << t;
        EXPECT_EQ(*back, l);
        std::string mutated = t;
        mutated[rng() % mutated.size()] = static_cast<char>(rng());
        (void)decodeChessLetter(mutated);
    }
}

TEST(Records, WallCard) {
    EXPECT_EQ(decodeWallCard(R"({"id":"p","tx":"t","k":"img","other":1})"),
              (ZVWallCard{"p", "t", "img"}));
    EXPECT_EQ(decodeWallCard(R"({"id":"p","tx":"","k":null})"),
              (ZVWallCard{"p", "", std::nullopt}));
    EXPECT_FALSE(decodeWallCard(R"({"id":"p"})"));
    EXPECT_FALSE(decodeWallCard(R"({"id":"p","tx":"t","k":1})"));
    EXPECT_FALSE(decodeWallCard(R"(["p"])"));
}

TEST(Records, Shelf) {
    BoxEnv env;
    auto& ctx = env.c();
    EXPECT_TRUE(loadShelf(ctx).empty());
    env.set("nseShelf", R"([{"seat":"s","name":"n","keys":{"k1":"AQI=","rdv:k2":"Aw=="}}])");
    const auto ears = loadShelf(ctx);
    ASSERT_EQ(ears.size(), 1u);
    EXPECT_EQ(ears[0].seat, "s");
    EXPECT_EQ(ears[0].keys.at("k1"), crypto::SecretBytes({1, 2}));
    for (const char* bad :
         {R"([{"seat":"s","name":"n","keys":{"k1":"AQI"}}])", R"([{"seat":"s","keys":{}}])",
          R"([{"seat":"s","name":"n","keys":{}}, 5])", R"({"seat":"s"})"}) {
        env.set("nseShelf", bad);
        EXPECT_TRUE(loadShelf(ctx).empty()) << bad;
    }
}

TEST(Records, Knocked) {
    BoxEnv env;
    auto& ctx = env.c();
    env.set("nseKnocked", "[1,2]");
    markKnocked(ctx, "m-new");
    EXPECT_EQ(env.item_json("nseKnocked")->size(), 1u);
    Json full = Json::object();
    for (int i = 0; i < 100; ++i) full["m" + std::to_string(i)] = 1000.0 + i;
    env.set("nseKnocked", full.dump());
    markKnocked(ctx, "m-new");
    auto k = *env.item_json("nseKnocked");
    EXPECT_EQ(k.size(), 100u);
    EXPECT_FALSE(k.contains("m0"));
    EXPECT_TRUE(k.contains("m1"));
    const double first = k["m-new"];
    env.clock.advance(std::chrono::seconds(5));
    markKnocked(ctx, "m-new");
    k = *env.item_json("nseKnocked");
    EXPECT_EQ(k.size(), 100u);
    EXPECT_DOUBLE_EQ(k["m-new"].get<double>(), first + 5);
}

}  // namespace
}  // namespace zv::nse
