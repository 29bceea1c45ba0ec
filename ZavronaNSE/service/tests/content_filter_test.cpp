#include "ZavronaNSE/service/content_filter.h"

#include "nse_fixture.h"

namespace zv::nse::test {
namespace {

namespace F = ZavronaContentFilter;

TEST(ContentFilter, TheWordSetHasItsFixedShape) {
    std::size_t latin = 0, cyrillic = 0;
    for (const auto& w : F::words()) {
        const auto scalars = text::scalars(w);
        EXPECT_GE(scalars.size(), 3u) << w;
        EXPECT_LE(scalars.size(), 12u) << w;
        EXPECT_EQ(text::lowercase(w), w);
        if (scalars[0] < 0x80)
            ++latin;
        else if (scalars[0] >= 0x400 && scalars[0] < 0x500)
            ++cyrillic;
    }
    EXPECT_EQ(latin, 28u);
    EXPECT_EQ(cyrillic, 45u);
}

TEST(ContentFilter, MatchesWholeRunsOnly) {
    struct Case {
        const char* text;
        bool flagged;
    } cases[] = {
        {"what the SHIT.", true},
        {"Shit!", true},
        {"Ну ты и СУКА", true},
        {"bullshitting around", false},  // inside a longer word
        {"shit42", false},               // letters and digits are one run
        {"shit-head", true},             // a hyphen splits
        {"don't", false},
        {"сукá", false},  // a diacritic keeps the letter distinct
        {"", false},
        {"plain words", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(F::containsBlockedWord(c.text), c.flagged) << c.text;
        EXPECT_EQ(F::verdict(c.text), c.flagged) << c.text;
        EXPECT_EQ(F::verdict(c.text), c.flagged) << c.text;  // from the cache
    }
}

TEST(NoticePrefs, EachFlagAsStored) {
    struct Case {
        std::map<std::string, std::string> items;
        bool muted;
        const char* title;
        const char* body;
        bool sound;
    } cases[] = {
        {{}, false, "Anna", "Hidden by the filter", true},  // every flag on by default
        {{{"notifSender", std::string("\0", 1)}}, false, "Zavrona", "Hidden by the filter", true},
        {{{"notifSender", "\x01"}}, false, "Anna", "Hidden by the filter", true},
        {{{"notifPreview", std::string("\0", 1)}}, false, "Anna", "New message", true},
        {{{"objectionableFilterOn", std::string("\0", 1)}}, false, "Anna", "you shit", true},
        {{{"objectionableFilterOn", ""}}, false, "Anna", "Hidden by the filter", true},
        {{{"notifSound", std::string("\0", 1)}}, false, "Anna", "Hidden by the filter", false},
        {{}, true, "Anna", "Hidden by the filter", false},
    };
    for (const auto& c : cases) {
        NseEnv e;
        for (const auto& [k, v] : c.items) e.set(k, v);
        if (c.muted) e.set("mutedChats", R"(["conv"])");
        Content content;
        content.title = "Anna";
        content.body = "you shit";
        applyNoticePrefs(*e.ctx, content, "conv");
        EXPECT_EQ(content.title, c.title);
        EXPECT_EQ(content.body, c.body);
        EXPECT_EQ(content.sound.has_value(), c.sound);
    }
    // An empty body is never hidden.
    NseEnv e;
    Content empty;
    applyNoticePrefs(*e.ctx, empty, "");
    EXPECT_EQ(empty.body, "");
}

}  // namespace
}  // namespace zv::nse::test
