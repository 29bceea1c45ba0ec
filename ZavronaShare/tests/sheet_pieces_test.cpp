#include <gtest/gtest.h>

#include "ZavronaShare/app/avatars.h"
#include "ZavronaShare/app/name_digests.h"
#include "ZavronaShare/ui/glass_panel.h"
#include "ZavronaShare/ui/picker.h"

namespace {

using namespace zv::share;

TEST(Helpers, DigestsAndPaletteSlotsAreTheFnvLowBits) {
    EXPECT_EQ(paletteIndex(""), 5);
    EXPECT_EQ(nameDigest16(""), "9dc5");
    // FNV-1a 32 of "a" is 0xe40c292c.
    EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(nameDigest16("a"), "292c");
    EXPECT_EQ(paletteIndex("a"), 4);
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("chat" + std::to_string(i));
    const std::string d = namesDigest(ten);
    EXPECT_EQ(d.size(), 8u * 4 + 7);
    EXPECT_EQ(d.substr(0, 4), nameDigest16("chat0"));
    EXPECT_EQ(namesDigest({}), "");
}

TEST(Helpers, AvatarInitials) {
    struct Case {
        const char *name, *id, *initial;
    } cases[] = {
        {"Someone", "zvabcd", "AB"},
        {"Someone", "ZVabcd", "AB"},
        {"someone", "zvab", "S"},
        {"", "peer", "P"},
        {"\xC3\xA9lan", "x", "\xC3\x89"},                   // é → É
        {"\xF0\x9F\x98\x80 Joy", "x", "\xF0\x9F\x98\x80"},  // the emoji stays
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(avatarInitial(c.name, c.id), c.initial) << c.name;
}

TEST(Helpers, GridMetricsAndAZeroWidthGrid) {
    struct Case {
        double width, item_w, item_h;
    } cases[] = {{444, 84, 106}, {443, 104, 126}, {300, 69, 91}, {0, 1, 23}, {10, 1, 23}};
    for (const auto& c : cases) {
        const auto s = SharePickerController::gridItemSize(c.width);
        EXPECT_EQ(s.width, c.item_w) << c.width;
        EXPECT_EQ(s.height, c.item_h) << c.width;
    }
}

TEST(Helpers, GlassFromVersion26AndTheDarkBlurBefore) {
    struct Case {
        bool interactive;
        int major;
        const char* effect;
    } cases[] = {{false, 26, "glass"},
                 {true, 27, "glass.interactive"},
                 {false, 25, "blur.dark"},
                 {true, 18, "blur.dark"}};
    for (const auto& c : cases) {
        const auto v = glassBackground(c.interactive, 22, c.major);
        EXPECT_EQ(v->effect, c.effect) << c.major;
        EXPECT_TRUE(v->clips);
        EXPECT_FALSE(v->user_interaction);
        EXPECT_EQ(v->corner_radius, 22);
    }
}

}  // namespace
