#include "platform/store/item_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/text/text.h"
#include "tests/support/temp_dir.h"

namespace zv::store {
namespace {

namespace fs = std::filesystem;
using zv::test::TempDir;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct Backend {
    std::string name;
    std::function<std::unique_ptr<ItemStore>(const fs::path& root)> make;
    // Makes the store unreachable the way that backend can be.
    std::function<void(ItemStore&, const fs::path& root)> break_it;
};

void PrintTo(const Backend& b, std::ostream* os) {
    *os << b.name;
}

class StoreBehaviour : public ::testing::TestWithParam<Backend> {
  protected:
    TempDir tmp;
    std::unique_ptr<ItemStore> store = GetParam().make(tmp.path);
};

TEST_P(StoreBehaviour, AbsentEmptyAndOverwrite) {
    EXPECT_EQ(store->read("shareChats"), std::nullopt);
    ASSERT_TRUE(store->write("shareChats", {}));
    auto empty = store->read("shareChats");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    ASSERT_TRUE(store->write("shareChats", bytes(std::string(5000, 'x'))));
    ASSERT_TRUE(store->write("shareChats", bytes("short")));
    EXPECT_EQ(store->read("shareChats"), bytes("short"));
    EXPECT_EQ(store->read("sharechats"), std::nullopt);
    // Secrets read the same values into a wiping buffer.
    const auto secret = store->read_secret("shareChats");
    ASSERT_TRUE(secret);
    EXPECT_EQ(Bytes(secret->begin(), secret->end()), bytes("short"));
    EXPECT_EQ(store->read_secret("sharechats"), std::nullopt);
    EXPECT_EQ(store->read_secret(""), std::nullopt);
}

TEST_P(StoreBehaviour, NameTable) {
    const std::string nul_name("a\0b", 3);
    const std::string longest(kMaxNameBytes, 'n');
    const std::string too_long(kMaxNameBytes + 1, 'n');
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {{"/", true},     {"..", true},      {".", true}, {"../../etc/passwd", true},
                 {"a/b", true},   {nul_name, true},  {"a", true}, {"zv.outbox.key", true},
                 {longest, true}, {too_long, false}, {"", false}, {"\xff\xfe", true}};
    for (const auto& c : cases) {
        const Bytes value = bytes("value of " + c.name);
        EXPECT_EQ(store->write(c.name, value), c.accepted)
            << text::hex_lower(text::as_bytes(c.name));
        EXPECT_EQ(store->read(c.name), c.accepted ? std::optional<Bytes>(value) : std::nullopt);
    }
    // Names that differ only after a NUL are different items.
    EXPECT_NE(store->read("a"), store->read(nul_name));
    // Nothing left the store's own directory.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path)) {
        const auto rel = fs::relative(e.path(), tmp.path);
        EXPECT_LE(std::distance(rel.begin(), rel.end()), 2) << rel;
    }
}

TEST_P(StoreBehaviour, UnavailableStoreReadsAbsentAndRefusesWrites) {
    ASSERT_TRUE(store->write("diagId", bytes("d1")));
    GetParam().break_it(*store, tmp.path);
    EXPECT_EQ(store->read("diagId"), std::nullopt);
    EXPECT_FALSE(store->write("diagId", bytes("d2")));
    EXPECT_FALSE(store->update("diagId", [](const auto&) { return bytes("d3"); }));
}

TEST_P(StoreBehaviour, LockedUpdatesLoseNoChange) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> ts;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                const bool ok = store->update("counter", [](const std::optional<Bytes>& old) {
                    const int n = old ? std::stoi(std::string(old->begin(), old->end())) : 0;
                    return std::optional<Bytes>(bytes(std::to_string(n + 1)));
                });
                if (!ok) ++failed;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(store->read("counter"), bytes(std::to_string(kThreads * kEach)));
    // A declined change leaves the item alone.
    EXPECT_FALSE(store->update("counter", [](const auto&) { return std::optional<Bytes>(); }));
    EXPECT_EQ(store->read("counter"), bytes(std::to_string(kThreads * kEach)));
}

const Backend kFile{"file",
                    [](const fs::path& root) {
                        return std::make_unique<FileItemStore>(root,
                                                               "TEAM.orvel.zavrona.app.shared");
                    },
                    [](ItemStore& s, const fs::path&) {
                        ::chmod(static_cast<FileItemStore&>(s).directory().c_str(), 0770);
                    }};
const Backend kMemory{
    "memory", [](const fs::path&) { return std::make_unique<MemoryItemStore>(); },
    [](ItemStore& s, const fs::path&) { static_cast<MemoryItemStore&>(s).set_available(false); }};

INSTANTIATE_TEST_SUITE_P(Backends, StoreBehaviour, ::testing::Values(kFile, kMemory),
                         [](const auto& info) { return info.param.name; });

class FileStore : public ::testing::Test {
  protected:
    TempDir tmp;
    FileItemStore store{tmp.path / "root", "G.shared"};
    fs::path item_path(std::string_view name) {
        return store.directory() / FileItemStore::file_name(name);
    }
};

TEST_F(FileStore, LayoutModesAndHexNames) {
    const mode_t old = ::umask(0);
    ASSERT_TRUE(store.write("wakeBase", bytes("https://relay.example")));
    ::umask(old);
    EXPECT_EQ(FileItemStore::file_name("wakeBase"), "77616b6542617365");
    struct stat st {};
    ASSERT_EQ(::stat(store.directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(item_path("wakeBase").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const auto& e : fs::directory_iterator(store.directory()))
        EXPECT_TRUE(e.path().filename() == ".lock" ||
                    text::is_lower_hex(e.path().filename().string()))
            << e.path();
}

TEST_F(FileStore, PlantedLinkIsNotFollowed) {
    ASSERT_TRUE(store.write("other", bytes("x")));
    const fs::path outside = tmp.path / "outside";
    std::ofstream(outside) << "not an item";
    fs::create_symlink(outside, item_path("nsePipeSecrets"));
    EXPECT_EQ(store.read("nsePipeSecrets"), std::nullopt);
    ASSERT_TRUE(store.write("nsePipeSecrets", bytes("{}")));
    EXPECT_FALSE(fs::is_symlink(item_path("nsePipeSecrets")));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not an item");
    EXPECT_EQ(store.read("nsePipeSecrets"), bytes("{}"));
}

TEST_F(FileStore, OnlyWholeRegularFilesWithinTheCapAreRead) {
    ASSERT_TRUE(store.write("x", bytes("1")));
    ASSERT_EQ(::mkfifo(item_path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(store.read("fifo"), std::nullopt);  // and does not block
    fs::create_directory(item_path("dir"));
    EXPECT_EQ(store.read("dir"), std::nullopt);
    {
        std::ofstream big(item_path("big"), std::ios::binary);
        big << std::string(kMaxValueBytes + 1, 'b');
    }
    EXPECT_EQ(store.read("big"), std::nullopt);
    EXPECT_FALSE(store.write("big2", Bytes(kMaxValueBytes + 1, 1)));
}

TEST_F(FileStore, DirectoryOfAnotherOwnerOrALinkIsRefused) {
    ASSERT_TRUE(store.write("x", bytes("1")));
    // A group directory replaced by a link to a directory with the same content.
    const fs::path real = tmp.path / "real";
    fs::rename(store.directory(), real);
    fs::create_directory_symlink(real, store.directory());
    EXPECT_EQ(store.read("x"), std::nullopt);
    EXPECT_FALSE(store.write("x", bytes("2")));
    fs::remove(store.directory());
    fs::rename(real, store.directory());
    EXPECT_EQ(store.read("x"), bytes("1"));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(store.directory().c_str(), 65534, 65534), 0);
        EXPECT_EQ(store.read("x"), std::nullopt);
        EXPECT_FALSE(store.write("x", bytes("2")));
    }
}

TEST_F(FileStore, TheKeptDirectoryHandleFollowsWhatThePathNames) {
    ASSERT_TRUE(store.write("x", bytes("1")));
    ASSERT_EQ(store.read("x"), bytes("1"));
    // The group directory moved away and another one made in its place: reads
    // and writes reach the new one, never the one the store opened first.
    const fs::path moved = tmp.path / "moved";
    fs::rename(store.directory(), moved);
    EXPECT_EQ(store.read("x"), std::nullopt);
    EXPECT_EQ(store.read_secret("x"), std::nullopt);
    ASSERT_TRUE(store.write("x", bytes("2")));
    EXPECT_EQ(store.read("x"), bytes("2"));
    FileItemStore other(tmp.path / "root", "G.shared");
    EXPECT_EQ(other.read("x"), bytes("2"));
    FileItemStore old(tmp.path, "moved");
    EXPECT_EQ(old.read("x"), bytes("1"));
    // A mode change after the handle was checked is seen at the next call.
    ::chmod(store.directory().c_str(), 0750);
    EXPECT_EQ(store.read("x"), bytes("2"));
    ::chmod(store.directory().c_str(), 0720);
    EXPECT_EQ(store.read("x"), std::nullopt);
    EXPECT_FALSE(store.write("x", bytes("3")));
    ::chmod(store.directory().c_str(), 0700);
    EXPECT_EQ(store.read("x"), bytes("2"));
}

TEST_F(FileStore, AnItemFileChangedBehindTheStoreIsReadAsItIsNow) {
    ASSERT_TRUE(store.write("x", bytes("aaaa")));
    ASSERT_EQ(store.read("x"), bytes("aaaa"));
    // Same size each time, so only the file itself tells the values apart.
    const fs::path other = tmp.path / "other";
    std::ofstream(other) << "bbbb";
    fs::rename(other, item_path("x"));
    EXPECT_EQ(store.read("x"), bytes("bbbb"));
    std::ofstream(item_path("x"), std::ios::in | std::ios::out) << "cc";
    // Written where it lies: the same inode, new bytes.
    EXPECT_EQ(store.read("x"), bytes("ccbb"));
    const auto secret = store.read_secret("x");
    ASSERT_TRUE(secret);
    EXPECT_EQ(std::string(secret->begin(), secret->end()), "ccbb");
    fs::remove(item_path("x"));
    EXPECT_EQ(store.read("x"), std::nullopt);
    std::ofstream(tmp.path / "outside") << "dddd";
    fs::create_symlink(tmp.path / "outside", item_path("x"));
    EXPECT_EQ(store.read("x"), std::nullopt);
    fs::remove(item_path("x"));
    ASSERT_TRUE(store.write("x", bytes("eeee")));
    EXPECT_EQ(store.read("x"), bytes("eeee"));
}

TEST_F(FileStore, ThreadsReadingOneItemEachGetTheWholeValue) {
    std::string value(64 << 10, 'v');
    for (std::size_t i = 0; i < value.size(); i += 97) value[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(store.write("shared", bytes(value)));
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i)
                if (store.read("shared") != bytes(value)) ++bad;
        });
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST_F(FileStore, AFailedWriteKeepsTheOldValueAndLeavesNoTemporary) {
    ASSERT_TRUE(store.write("pendingShare", bytes("old value")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit makes the write itself fail half way.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        _exit(store.write("pendingShare", Bytes(5000, 'n')) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_EQ(store.read("pendingShare"), bytes("old value"));
    for (const auto& e : fs::directory_iterator(store.directory()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A writer killed between its write and its rename leaves its temporary, a
// whole copy of the value, beside the items. The first write in the group
// folder removes those ten minutes old, and keeps younger ones, which may be
// another process's write under way.
TEST_F(FileStore, TheFirstWriteRemovesStaleTemporaries) {
    FileItemStore earlier{tmp.path / "root", "G.shared"};
    ASSERT_TRUE(earlier.write("seed", bytes("x")));
    const fs::path dir = store.directory();
    const struct {
        const char* name;
        int age_minutes;
        bool kept;
    } files[] = {
        {".tmp-3F2504E0-4F89-11D3-9A0C-0305E82C3301", 11, false},
        {".tmp-0A7C1D2E-0000-4000-8000-000000000000", 60 * 24 * 30, false},
        {".tmp-6BA7B810-9DAD-11D1-80B4-00C04FD430C8", 9, true},
        {".tmpx-old", 60, true},
        {".lock", 60, true},
        {"2e746d702d6f6c64", 60, true},  // the item named ".tmp-old"
    };
    auto age = [](const fs::path& p, int minutes) {
        const timespec t{::time(nullptr) - minutes * 60, 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    };
    for (const auto& f : files) {
        std::ofstream(dir / f.name) << "a whole secret value";
        age(dir / f.name, f.age_minutes);
    }
    fs::create_directory(dir / ".tmp-folder");
    age(dir / ".tmp-folder", 60);
    fs::create_symlink(dir / "2e746d702d6f6c64", dir / ".tmp-link");
    age(dir / ".tmp-link", 60);

    ASSERT_TRUE(store.write("pendingShare", bytes("new")));
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), f.kept) << f.name;
    EXPECT_TRUE(fs::is_directory(dir / ".tmp-folder"));
    EXPECT_TRUE(fs::is_symlink(dir / ".tmp-link"));
    EXPECT_EQ(store.read("pendingShare"), bytes("new"));
    EXPECT_EQ(store.read("seed"), bytes("x"));
}

// Values that carry their own check: writer, sequence number, and a body whose
// length and letters follow from both.
std::string make_value(int writer, int seq) {
    const std::size_t len = 100 + static_cast<std::size_t>(seq * 37 % 3000);
    return "w" + std::to_string(writer) + ":" + std::to_string(seq) + ":" +
           std::string(len, static_cast<char>('a' + (writer * 7 + seq) % 26)) + "#";
}

bool is_whole_value(const Bytes& b) {
    const std::string s(b.begin(), b.end());
    int writer = -1, seq = -1;
    if (std::sscanf(s.c_str(), "w%d:%d:", &writer, &seq) != 2) return false;
    return s == make_value(writer, seq);
}

int hammer(ItemStore& store, int writer, int rounds) {
    int bad = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!store.write("hammered", bytes(make_value(writer, i)))) ++bad;
        auto v = store.read("hammered");
        if (!v || !is_whole_value(*v)) ++bad;
    }
    return bad;
}

TEST_F(FileStore, TwoProcessesWritingNeverShowATornOrMissingValue) {
    ASSERT_TRUE(store.write("hammered", bytes(make_value(9, 0))));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileItemStore own(tmp.path / "root", "G.shared");
        _exit(hammer(own, 1, 1000) == 0 ? 0 : 1);
    }
    const int bad = hammer(store, 0, 1000);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(bad, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    auto last = store.read("hammered");
    ASSERT_TRUE(last);
    EXPECT_TRUE(is_whole_value(*last));
}

TEST_F(FileStore, TwoProcessesUpdatingUnderTheLockLoseNothing) {
    auto bump = [](FileItemStore& s) {
        int failed = 0;
        for (int i = 0; i < 200; ++i)
            if (!s.update("count", [](const std::optional<Bytes>& old) {
                    const int n = old ? std::stoi(std::string(old->begin(), old->end())) : 0;
                    return std::optional<Bytes>(bytes(std::to_string(n + 1)));
                }))
                ++failed;
        return failed;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileItemStore own(tmp.path / "root", "G.shared");
        _exit(bump(own) == 0 ? 0 : 1);
    }
    EXPECT_EQ(bump(store), 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(store.read("count"), bytes("400"));
}

TEST(StoreRoot, SettingsTable) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> root;
    } cases[] = {
        {{{"ZAVRONA_KEYCHAIN_DIR", "/k"}, {"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/k"},
        {{{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/zavrona/keychain"},
        {{{"HOME", "/h"}}, "/h/.local/state/zavrona/keychain"},
        {{{"ZAVRONA_KEYCHAIN_DIR", ""}, {"HOME", "/h"}}, "/h/.local/state/zavrona/keychain"},
    };
    for (const auto& c : cases) {
        settings::MapSettings s(c.env);
        auto root = default_store_root(s);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->string(), *c.root);
    }
}

}  // namespace
}  // namespace zv::store
