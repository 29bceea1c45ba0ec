#include "shared/language.h"

#include "fixture.h"
#include "shared/items.h"

namespace zv::shared {
namespace {

using test::Env;

TEST(Language, EffectiveLanguageTable) {
    struct Case {
        std::optional<std::string> user_default;
        std::optional<std::string> keychain;
        std::vector<std::string> preferred;
        std::string effective;
    } cases[] = {
        {"ru", "en", {"en-US"}, "ru"},
        {std::nullopt, "zh-Hans", {"en-US"}, "zh-Hans"},
        {std::nullopt, "zh-Hant", {"ru-RU"}, "ru"},  // not supported: the system decides
        {std::nullopt, "zh", {"en-GB"}, "en"},
        {std::nullopt, "EN", {"ru"}, "ru"},
        {"de", std::nullopt, {"zh-Hans-CN"}, "zh-Hans"},
        {std::nullopt, std::nullopt, {"zh-Hans-CN"}, "zh-Hans"},
        {std::nullopt, std::nullopt, {"zh-CN"}, "zh-Hans"},
        {std::nullopt, std::nullopt, {"zh-TW"}, "en"},  // Traditional Chinese
        {std::nullopt, std::nullopt, {"zh-Hant-TW"}, "en"},
        {std::nullopt, std::nullopt, {"pt-BR"}, "en"},
        {std::nullopt, std::nullopt, {"en-GB"}, "en"},
        {std::nullopt, std::nullopt, {}, "en"},
    };
    for (const auto& c : cases) {
        Env env;
        if (c.user_default) env.defaults.set("AppLanguage", *c.user_default);
        if (c.keychain) env.store->write("AppLanguage", text::as_bytes(*c.keychain));
        auto p = env.parts();
        p.preferred_languages = c.preferred;
        Context ctx(p);
        EXPECT_EQ(localizationBundle(ctx)->language(), c.effective)
            << c.user_default.value_or("-") << " " << c.keychain.value_or("-") << " "
            << (c.preferred.empty() ? "-" : c.preferred[0]);
    }
}

TEST(Language, SystemLanguageTable) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"ru-RU"}, "ru"},
        {{"en"}, "en"},
        {{"zh-Hans"}, "zh-Hans"},
        {{"zh-HK"}, std::nullopt},
        {{"fr-FR", "ru"}, std::nullopt},
        {{}, "en"},
    };
    for (const auto& [preferred, expected] : cases) {
        Env env;
        auto p = env.parts();
        p.preferred_languages = preferred;
        Context ctx(p);
        EXPECT_EQ(systemLanguage(ctx), expected);
    }
}

TEST(Language, KeychainReadOncePerProcessUserDefaultAlways) {
    Env env;
    env.store->write("AppLanguage", text::as_bytes("ru"));
    Context ctx(env.parts());
    EXPECT_EQ(appLanguage(ctx), "ru");
    env.store->write("AppLanguage", text::as_bytes("en"));
    EXPECT_EQ(appLanguage(ctx), "ru");
    env.defaults.set("AppLanguage", "zh-Hans");
    EXPECT_EQ(appLanguage(ctx), "zh-Hans");
    EXPECT_EQ(localizationBundle(ctx)->language(), "zh-Hans");
    env.defaults.erase("AppLanguage");
    EXPECT_EQ(localizationBundle(ctx)->language(), "ru");

    Env missing;
    Context none(missing.parts());
    EXPECT_EQ(appLanguage(none), "");
}

TEST(Language, SameBundleWhileTheLanguageStays) {
    Env env;
    env.defaults.set("AppLanguage", "ru");
    Context ctx(env.parts());
    const auto a = localizationBundle(ctx);
    EXPECT_EQ(localizationBundle(ctx), a);
    env.defaults.set("AppLanguage", "en");
    const auto b = localizationBundle(ctx);
    EXPECT_NE(b, a);
    EXPECT_EQ(localizationBundle(ctx), b);
}

TEST(Language, TablesTranslateEveryTextAndShowMissingKeys) {
    const auto dir = std::filesystem::path(ZV_SOURCE_DIR) / "shared" / "resources";
    auto ru = loadLanguageTable(dir / "ru.lproj" / "Localizable.json");
    auto zh = loadLanguageTable(dir / "zh-Hans.lproj" / "Localizable.json");
    ASSERT_TRUE(ru && zh);
    EXPECT_FALSE(ru->empty());
    for (const auto& [key, value] : *ru) {
        EXPECT_TRUE(zh->count(key)) << key;
        EXPECT_FALSE(value.empty()) << key;
        EXPECT_NE(value, key) << key;
    }
    EXPECT_EQ(ru->size(), zh->size());

    Env env;
    env.defaults.set("AppLanguage", "ru");
    Context ctx(env.parts());
    EXPECT_EQ(localized(ctx, "Sending"), "Отправка");
    EXPECT_EQ(localized(ctx, "A text nobody translated"), "A text nobody translated");
    env.defaults.set("AppLanguage", "en");
    EXPECT_EQ(localized(ctx, "Sending"), "Sending");

    // A language folder that is missing: the keys themselves.
    auto p = env.parts();
    p.resources_dir = env.tmp.path / "nothing";
    env.defaults.set("AppLanguage", "ru");
    Context bare(p);
    EXPECT_EQ(localized(bare, "Sending"), "Sending");
}

}  // namespace
}  // namespace zv::shared
