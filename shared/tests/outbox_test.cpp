#include "shared/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "fixture.h"
#include "platform/crypto/aead.h"
#include "platform/files/files.h"
#include "shared/items.h"

namespace zv::shared::test {
namespace {

using json::Json;
using Bytes = std::vector<std::uint8_t>;

const Bytes kKey(32, 0x31);

Json item(const std::string& mid) {
    return {{"to", "peer"},    {"chat", "chat"},  {"mid", mid},
            {"text", "hello"}, {"silent", false}, {"since", 1.0},
            {"tries", 0},      {"lastTry", 0.0},  {"kind", "letter"}};
}

// The main application and the service over one store and container.
struct Sides : Env {
    std::unique_ptr<Context> app = std::make_unique<Context>(parts(ExtensionKind::none));
    std::unique_ptr<Context> nse = std::make_unique<Context>(parts(ExtensionKind::nse));

    void setKey(const Bytes& key) { ASSERT_TRUE(setSharedItem(*app, kOutboxKeyItem, key)); }
    std::optional<Bytes> storedKey() { return sharedItem(*app, kOutboxKeyItem); }
    fs::path file() { return *pendingSealedURL(*app); }
    void writeOutbox(const Json& items) {
        const std::array<std::uint8_t, 12> nonce{9};
        const auto sealed =
            crypto::chacha_seal_combined(std::span<const std::uint8_t, 32>(kKey.data(), 32), nonce,
                                         text::as_bytes(items.dump()), text::as_bytes(kOutboxAad));
        ASSERT_TRUE(files::write_file_atomic(file(), *sealed));
    }
};

std::string describe(const ZVOutbox::Reading& r) {
    if (const auto* items = std::get_if<std::vector<ZVOutbox::Item>>(&r)) {
        std::string mids = "items:";
        for (const auto& i : *items) mids += i.mid + ",";
        return mids;
    }
    if (const auto* u = std::get_if<ZVOutbox::Unreadable>(&r))
        return "unreadable:" + std::to_string(u->bytes);
    return "absent";
}

TEST(Outbox, OnlyTheMainApplicationKeeps) {
    Sides s;
    EXPECT_TRUE(outboxCacheOn(*s.app));
    EXPECT_FALSE(outboxCacheOn(*s.nse));
    EXPECT_FALSE(outboxCacheOn(Context(s.parts(ExtensionKind::share))));
}

TEST(Outbox, KeyTable) {
    struct Case {
        const char* what;
        std::optional<Bytes> stored;
        bool create;
        bool storeWorks;
        bool key;           // a key comes back
        bool keyIsStored;   // the key returned is the stored one
        std::size_t after;  // bytes stored afterwards (0: none)
    };
    const Case cases[] = {
        {"no key, asked without create", std::nullopt, false, true, false, false, 0},
        {"no key, created", std::nullopt, true, true, true, false, 32},
        {"31 bytes, asked without create", Bytes(31, 7), false, true, false, false, 31},
        {"31 bytes, created anew", Bytes(31, 7), true, true, true, false, 32},
        {"32 bytes", kKey, false, true, true, true, 32},
        {"32 bytes are kept with create", kKey, true, true, true, true, 32},
        {"the store refuses the new key", std::nullopt, true, false, false, false, 0},
    };
    for (const auto& c : cases) {
        for (auto kind : {ExtensionKind::none, ExtensionKind::nse}) {
            Sides s;
            if (c.stored) s.setKey(*c.stored);
            s.store->set_available(c.storeWorks);
            Context ctx(s.parts(kind));
            const auto key = outboxKey(ctx, c.create);
            s.store->set_available(true);
            EXPECT_EQ(key.has_value(), c.key) << c.what;
            const auto after = s.storedKey();
            EXPECT_EQ(after ? after->size() : 0u, c.after) << c.what;
            if (key && after) {
                EXPECT_EQ(Bytes(key->bytes.begin(), key->bytes.end()), *after) << c.what;
                EXPECT_EQ(c.stored && *after == *c.stored, c.keyIsStored) << c.what;
            }
        }
    }
}

TEST(Outbox, TheMainApplicationKeepsItsKey) {
    Sides s;
    s.setKey(kKey);
    ASSERT_TRUE(outboxKey(*s.app, false));
    const Bytes other(32, 0x52);
    s.setKey(other);
    const auto kept = outboxKey(*s.app, false);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Bytes(kept->bytes.begin(), kept->bytes.end()), kKey);
    const auto fresh = outboxKey(*s.nse, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Bytes(fresh->bytes.begin(), fresh->bytes.end()), other);
}

// The same version of the file (inode, size and modification time) is not
// read again by the main application; the service reads every time.
TEST(Outbox, TheMainApplicationDecodesOneVersionOnce) {
    Sides s;
    s.setKey(kKey);
    EXPECT_EQ(describe(readOutbox(*s.app)), "absent");
    s.writeOutbox(Json::array({item("m1")}));
    EXPECT_EQ(describe(readOutbox(*s.app)), "items:m1,");
    EXPECT_EQ(describe(readOutbox(*s.nse)), "items:m1,");

    // Spoil the bytes in place and put the modification time back.
    struct stat before {};
    ASSERT_EQ(::stat(s.file().c_str(), &before), 0);
    {
        files::Fd fd(::open(s.file().c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.ok());
        const Bytes zeros(static_cast<std::size_t>(before.st_size), 0);
        ASSERT_EQ(::write(fd.get(), zeros.data(), zeros.size()),
                  static_cast<ssize_t>(zeros.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, s.file().c_str(), times, 0), 0);
    const std::string size = std::to_string(before.st_size);
    EXPECT_EQ(describe(readOutbox(*s.app)), "items:m1,");
    EXPECT_EQ(describe(readOutbox(*s.nse)), "unreadable:" + size);

    // A new version is decoded again.
    s.writeOutbox(Json::array({item("m1"), item("m2")}));
    EXPECT_EQ(describe(readOutbox(*s.app)), "items:m1,m2,");
    std::error_code ec;
    fs::remove(s.file(), ec);
    EXPECT_EQ(describe(readOutbox(*s.app)), "absent");
}

}  // namespace
}  // namespace zv::shared::test
