#include "platform/settings/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace zv::settings {
namespace {

TEST(Settings, AnEmptyValueCountsAsNotSet) {
    MapSettings map({{"A", "1"}, {"EMPTY", ""}});
    ::setenv("ZV_SETTINGS_TEST_A", "1", 1);
    ::setenv("ZV_SETTINGS_TEST_EMPTY", "", 1);
    ::unsetenv("ZV_SETTINGS_TEST_MISSING");
    const ProcessSettings env;
    struct Case {
        const char* name;
        std::optional<std::string> want;
    } cases[] = {{"A", "1"}, {"EMPTY", std::nullopt}, {"MISSING", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(map.get(c.name), c.want) << c.name;
        EXPECT_EQ(env.get(std::string("ZV_SETTINGS_TEST_") + c.name), c.want) << c.name;
    }
    // The process's settings read the environment as it is at each call.
    ::setenv("ZV_SETTINGS_TEST_A", "2", 1);
    EXPECT_EQ(process_settings().get("ZV_SETTINGS_TEST_A"), "2");
    EXPECT_EQ(&process_settings(), &process_settings());

    map.set("A", "3");
    map.set("B", "4");
    map.erase("EMPTY");
    EXPECT_EQ(map.get("A"), "3");
    EXPECT_EQ(map.get("B"), "4");
    map.erase("B");
    EXPECT_EQ(map.get("B"), std::nullopt);
    // Names are matched whole, with their case.
    EXPECT_EQ(map.get("a"), std::nullopt);
    EXPECT_EQ(map.get(std::string_view("A\0x", 3)), std::nullopt);
}

TEST(Settings, HomeDirectoryFallsBackToThePasswordDatabase) {
    EXPECT_EQ(
        home_directory(MapSettings(std::map<std::string, std::string>{{"HOME", "/home/someone"}})),
        std::filesystem::path("/home/someone"));
    const passwd* pw = ::getpwuid(::geteuid());
    const auto fallback =
        home_directory(MapSettings(std::map<std::string, std::string>{{"HOME", ""}}));
    if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        EXPECT_EQ(fallback, std::filesystem::path(pw->pw_dir));
    } else {
        EXPECT_EQ(fallback, std::nullopt);
    }
}

}  // namespace
}  // namespace zv::settings
