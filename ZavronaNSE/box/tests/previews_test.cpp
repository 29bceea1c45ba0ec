#include "ZavronaNSE/box/previews.h"

#include <gtest/gtest.h>

#include "box_fixture.h"
#include "shared/language.h"

namespace zv::nse {
namespace {

using test::BoxEnv;

const std::string ZW = "\xE2\x80\x8B";
const std::string IS = "\xE2\x81\xA3";

std::string chessText(const json::Json& record, std::string_view lead = "\xE2\x99\x9F Chess\n") {
    std::string b64 = text::base64url_encode(text::as_bytes(record.dump()));
    return std::string(lead) + "zavrona://chess/1/" + b64;
}

json::Json invite() {
    return {{"game", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"parent", ""},
            {"kind", "invite"},
            {"at", 1700000000000},
            {"seconds", 600}};
}

json::Json move() {
    return {{"game", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"id", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
            {"parent", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"kind", "move"},
            {"at", 1700000000000},
            {"move", "e2e4"}};
}

json::Json with(json::Json j, const json::Json& patch) {
    j.merge_patch(patch);
    return j;
}

TEST(Previews, PreviewTextRules) {
    BoxEnv env;
    auto& ctx = env.c();
    const json::Json mate_end =
        with(move(), {{"move", nullptr},
                      {"kind", "end"},
                      {"end", {{"outcome", "won"}, {"cause", "mate"}, {"moves", 7}}}});
    struct Case {
        std::string text;
        std::string preview;
    } cases[] = {
        {ZW + ZW + "GE:anything", ""},
        {ZW + ZW + "MF:", "🪙 Money flow has begun"},
        {ZW + ZW + R"(WP:{"id":"p1","tx":"","k":"vid"})", "Wall post · Video"},
        {ZW + ZW + R"(WP:{"id":"p1","tx":"hello"})", "Wall post · hello"},
        {ZW + ZW + R"(WP:{"id":"p1","tx":""})", "Wall post"},
        // A card that does not decode falls through to the plain text.
        {ZW + ZW + R"(WP:{"id":1})", ZW + ZW + R"(WP:{"id":1})"},
        {chessText(move()), "♟ Chess"},
        {chessText(mate_end), "♟ Chess"},
        {"🪙 25\nzavrona://coin/1/abc", "🪙 25 coins"},
        {"🪙 0\nzavrona://coin/1/abc", "🪙 0\nzavrona://coin/1/abc"},
        {"🪙 25\nzavrona://coin/1/abc\nmore", "🪙 25\nzavrona://coin/1/abc\nmore"},
        {"🔑 x zavrona://secret/1/abc", "🔑 Shared password"},
        {ZW + ZW + "VC:", "🎤 Voice message"},
        {ZW + ZW + "MC:", "📞 Missed call"},
        {ZW + ZW + R"(CL:{"v":true,"miss":true,"inc":false})", "📹 Unanswered call"},
        {ZW + ZW + R"(CL:{"miss":true,"inc":true})", "📞 Missed call"},
        {ZW + ZW + R"(CL:{"v":true})", "📹 Video call"},
        {ZW + ZW + R"(CL:{})", "📞 Voice call"},
        {ZW + ZW + R"(CL:[1])", "📞 Voice call"},
        {ZW + ZW + R"(CL:{"v":"yes"})", "📞 Voice call"},
        {ZW + ZW + R"(MD:{"k":"vid","r":true,"cap":"see"})", "📹 Video message"},
        {ZW + ZW + R"(MD:{"k":"img","cap":"  sunset \n"})", "📷 sunset"},
        {ZW + ZW + R"(MD:{"k":"doc","name":"a.pdf"})", "📄 a.pdf"},
        {ZW + ZW + R"(MD:{"k":"aud","cap":"x"})", "🎤 Voice message"},
        {ZW + ZW + R"(MD:{"k":"zip"})", "Media"},
        {ZW + ZW + R"(MD:not json)", "Media"},
        {IS + R"(LB:{"r":"x","k":"y"})", "New message"},
        {IS + IS + "shown text", "shown text"},
        {ZW + "x", ZW + "x"},
        {"plain", "plain"},
        {"", "New message"},
    };
    for (const auto& c : cases) EXPECT_EQ(previewText(ctx, c.text), c.preview) << c.text;
}

TEST(Previews, LetterPreviewRules) {
    BoxEnv env;
    auto& ctx = env.c();
    const json::Json won =
        with(move(), {{"move", nullptr},
                      {"kind", "end"},
                      {"end", {{"outcome", "won"}, {"cause", "mate"}, {"moves", 7}}}});
    const json::Json ended =
        with(won, {{"end", {{"outcome", "lost"}, {"cause", "ended"}, {"moves", 0}}}});
    const json::Json declined =
        with(won, {{"kind", "decline"},
                   {"end", {{"outcome", "declined"}, {"cause", "withdrawn"}, {"moves", 0}}}});
    struct Case {
        std::string text;
        std::optional<std::string> preview;
    } cases[] = {
        {chessText(won), "♟ Game over · You lost · Checkmate · Moves: 4"},
        {chessText(ended), "♟ Game over · You won · Moves: 0"},
        {chessText(declined), "♟ Chess · Invitation withdrawn"},
        {chessText(invite()), "♟ Chess invitation · You play black · 10:00\nTap to join"},
        {chessText(with(invite(), {{"seconds", 0}})),
         "♟ Chess invitation · You play black · No clock\nTap to join"},
        {chessText(move()), std::nullopt},
        {"🪙 25\nzavrona://coin/1/abc", "🪙 25 coins"},
        {ZW + ZW + "VC:", "🎤 Voice message"},
        {ZW + ZW + R"(MD:{"k":"doc","name":"a.pdf"})", "📄 File"},
        {ZW + ZW + R"(MD:{"k":"img","cap":"sunset"})", "📷 Photo"},
        {ZW + ZW + "GE:", std::nullopt},
        {ZW + "x", std::nullopt},
        {"\xE2\x81\xA4hidden", std::nullopt},
        {"🔑 zavrona://secret/1/x", "🔑 Shared password"},
        {"hi", "hi"},
        {"", "New message"},
    };
    for (const auto& c : cases) EXPECT_EQ(letterPreview(ctx, c.text), c.preview) << c.text;
    EXPECT_EQ(mediaPreview(ctx, ZW + ZW + R"(MD:{"k":"doc","name":"a.pdf"})", true), "📄 a.pdf");
}

TEST(Previews, OverlayEntryAndKind) {
    struct Case {
        std::string text;
        bool enters;
        std::optional<std::string> kind;
    } cases[] = {
        {"", false, std::nullopt},
        {chessText(move()), false, std::nullopt},
        {chessText(invite()), true, std::nullopt},
        {"\xE2\x99\x9F not a chess letter", true, std::nullopt},
        {IS + IS + "x", true, std::nullopt},
        {IS + "LB:{}", true, std::nullopt},
        {IS + "x", false, std::nullopt},
        {"\xE2\x81\xA4x", false, std::nullopt},
        {ZW + "x", false, std::nullopt},
        {ZW + ZW + "GE:", true, std::nullopt},
        {ZW + ZW + "MC:", true, std::nullopt},
        {ZW + ZW + "CL:{}", true, std::nullopt},
        {ZW + ZW + "VC:", true, std::nullopt},
        {ZW + ZW + R"(MD:{"k":"aud"})", true, "aud"},
        {ZW + ZW + R"(MD:{"k":"video","r":true})", true, "vnote"},
        {ZW + ZW + R"(MD:{"k":"vid","r":false})", true, std::nullopt},
        {ZW + ZW + "DL:", false, std::nullopt},
        {ZW + ZW + "GR:", false, std::nullopt},
        {ZW + ZW + "MF:", false, std::nullopt},
        {ZW + ZW + "RG:", false, std::nullopt},
        {ZW + ZW + "WP:{}", false, std::nullopt},
        {ZW + ZW + "ZZ:", false, std::nullopt},
        {"hello", true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entersOverlay(c.text), c.enters) << c.text;
        EXPECT_EQ(overlayMediaKind(c.text), c.kind) << c.text;
    }
}

TEST(Previews, FormatsAreFilledByTokenNotByPrintf) {
    EXPECT_EQ(fillFormat("Moves: %lld", {"4"}), "Moves: 4");
    // A translation carrying other conversions keeps them as text.
    EXPECT_EQ(fillFormat("%s %n %lld %x", {"7"}), "%s %n 7 %x");
    EXPECT_EQ(fillFormat("%lld and %lld", {"1"}), "1 and %lld");
}

TEST(Previews, CoinAmount) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> amount;
    } cases[] = {
        {"🪙 25\nzavrona://coin/1/x", 25},
        {"🪙 +7\nzavrona://coin/1/x", 7},
        {"🪙 -7\nzavrona://coin/1/x", std::nullopt},
        {"🪙 0\nzavrona://coin/1/x", std::nullopt},
        {"🪙 2 5\nzavrona://coin/1/x", std::nullopt},
        {"🪙 99999999999999999999\nzavrona://coin/1/x", std::nullopt},
        {"🪙 25\nzavrona://other", std::nullopt},
        {"🪙 25", std::nullopt},
        {"🪙 25\r\nzavrona://coin/1/x", std::nullopt},
        {"🪙 25\nzavrona://coin/1/" + std::string(600, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(coinAmount(c.text), c.amount) << c.text;
}

TEST(Previews, TranslatedTextsExistInEveryLanguage) {
    const char* keys[] = {"New message",
                          "Voice message",
                          "Shared password",
                          "Money flow has begun",
                          "Wall post",
                          "Chess",
                          "coins",
                          "Missed call",
                          "Unanswered call",
                          "Video call",
                          "Voice call",
                          "Media",
                          "Photo",
                          "Video",
                          "Video message",
                          "Music",
                          "File",
                          "Chess invitation",
                          "You play black",
                          "Tap to join",
                          "Game over",
                          "You lost",
                          "You won",
                          "Draw",
                          "Moves: %lld",
                          "Invitation withdrawn",
                          "Invitation declined",
                          "Game ended",
                          "No clock",
                          "Checkmate",
                          "Stalemate",
                          "Resignation",
                          "Out of time",
                          "By agreement",
                          "By claim",
                          "Insufficient material",
                          "Repetition",
                          "75-move rule",
                          "Contact",
                          "Correspondent"};
    for (const char* lang : {"ru", "zh-Hans"}) {
        const auto table = shared::loadLanguageTable(
            std::filesystem::path(ZV_SOURCE_DIR) / "shared" / "resources" /
            (std::string(lang) + ".lproj") / "Localizable.json");
        ASSERT_TRUE(table) << lang;
        for (const char* k : keys) {
            ASSERT_TRUE(table->count(k)) << lang << ": " << k;
            if (std::string_view(k) == "Moves: %lld") {
                EXPECT_NE(table->at(k).find("%lld"), std::string::npos) << lang;
            }
        }
    }
}

}  // namespace
}  // namespace zv::nse
