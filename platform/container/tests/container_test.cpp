#include "platform/container/container.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/support/temp_dir.h"

namespace zv::container {
namespace {

TEST(ContainerRoots, SettingsTable) {
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string account_home = pw->pw_dir;
    struct Case {
        std::map<std::string, std::string> env;
        std::string groups;
        std::string documents;  // for the bundle id "b.c.d"
    } cases[] = {
        {{{"ZAVRONA_APP_GROUP_DIR", "/g"}, {"ZAVRONA_DOCUMENTS_DIR", "/d"}, {"HOME", "/h"}},
         "/g",
         "/d"},
        {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
         "/x/zavrona/groups",
         "/x/zavrona/documents/b.c.d"},
        {{{"HOME", "/h"}},
         "/h/.local/share/zavrona/groups",
         "/h/.local/share/zavrona/documents/b.c.d"},
        // Without HOME the account's own home directory stands in.
        {{},
         account_home + "/.local/share/zavrona/groups",
         account_home + "/.local/share/zavrona/documents/b.c.d"},
    };
    for (const auto& c : cases) {
        settings::MapSettings s(c.env);
        EXPECT_EQ(default_groups_root(s), std::filesystem::path(c.groups)) << c.groups;
        EXPECT_EQ(default_documents_dir(s, "b.c.d"), std::filesystem::path(c.documents))
            << c.documents;
    }
    settings::MapSettings s(std::map<std::string, std::string>{{"HOME", "/h"}});
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(default_documents_dir(s, bad), std::nullopt) << bad;
}

TEST(ContainerRoots, ContainersAreOnePathComponent) {
    const AppGroupContainers none = AppGroupContainers::none();
    EXPECT_FALSE(none.available());
    EXPECT_EQ(none.container("group.a.b.c"), std::nullopt);
    const test::TempDir tmp;
    const AppGroupContainers some(tmp.path / "groups");
    EXPECT_EQ(some.container("group.a.b.c"), tmp.path / "groups" / "group.a.b.c");
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path / "groups" / "group.a.b.c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(some.container(bad), std::nullopt) << bad;
    EXPECT_EQ(some.container(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace zv::container
