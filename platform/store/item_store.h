#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/files/fd.h"
#include "platform/settings/settings.h"

// Byte values under text names, shared between processes, each replaced
// whole. Every failure to read is "absent"; a write answers whether the new
// value is stored. An empty value and a missing item stay distinct.
namespace zv::store {

using Bytes = std::vector<std::uint8_t>;
// What a secret item reads into: wiped when released, with no other copy left
// on the way.
using SecretBytes = crypto::SecretBytes;

// Names are 1 to kMaxNameBytes bytes of anything (they never reach a path as
// given); values are at most kMaxValueBytes.
constexpr std::size_t kMaxNameBytes = 120;
constexpr std::size_t kMaxValueBytes = 4u << 20;

bool valid_item_name(std::string_view name) noexcept;

// Given the old value (absent when there is none), answers the new one, or
// absent to leave the item as it is.
using ItemChange = std::function<std::optional<Bytes>(const std::optional<Bytes>&)>;

constexpr std::chrono::milliseconds kDefaultUpdateWait{2000};
// A write's temporary untouched this long belongs to no write still at work.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

class ItemStore {
  public:
    virtual ~ItemStore() = default;
    virtual std::optional<Bytes> read(std::string_view name) const = 0;
    virtual std::optional<SecretBytes> read_secret(std::string_view name) const = 0;
    virtual bool write(std::string_view name, std::span<const std::uint8_t> value) = 0;
    // Read, change and write under the group's exclusive lock, which other
    // processes' updates honour. False when the lock was not had within the
    // wait, the change declined, or the write failed.
    virtual bool update(std::string_view name, const ItemChange& change,
                        std::chrono::milliseconds wait = kDefaultUpdateWait) = 0;
};

// One directory per access group under a root; see the README for the layout.
class FileItemStore final : public ItemStore {
  public:
    FileItemStore(std::filesystem::path root, std::string access_group);
    std::optional<Bytes> read(std::string_view name) const override;
    std::optional<SecretBytes> read_secret(std::string_view name) const override;
    bool write(std::string_view name, std::span<const std::uint8_t> value) override;
    bool update(std::string_view name, const ItemChange& change,
                std::chrono::milliseconds wait = kDefaultUpdateWait) override;

    const std::filesystem::path& directory() const noexcept { return dir_; }
    // The file an item lives in: the lowercase hex of the name's bytes (of
    // its first kMaxNameBytes; longer names are refused before any file).
    static std::string file_name(std::string_view name);

  private:
    struct OpenItem {
        files::Fd fd;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    struct Directory {
        files::Fd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        // Item files read before, kept open by file name. One is used again
        // only while the name still names the same inode (a write puts a new
        // file in its place); while it is held open its inode number cannot
        // be given to another file.
        mutable std::mutex items_mu;
        mutable std::map<std::string, std::shared_ptr<const OpenItem>, std::less<>> items;
        // A writer killed inside a write leaves its temporary, a whole copy
        // of a value (secret items among them), beside the items; the first
        // write through this handle removes the stale ones.
        mutable std::once_flag swept;
    };
    // The group directory for a write: directory(true), swept once.
    std::shared_ptr<const Directory> directory_for_write() const;
    static constexpr std::size_t kMaxOpenItems = 32;
    // The group directory's open handle while it passes its checks (created
    // when missing), else null. The handle is kept between calls; each call
    // checks with one stat of the path that it still names the same
    // directory, with the same owner and mode.
    std::shared_ptr<const Directory> directory(bool create) const;
    bool acceptable(const struct stat& st) const noexcept;
    // The open item file `st` describes; when the name came to name another
    // file since, that one, with `st` made its own. Null when none opens.
    static std::shared_ptr<const OpenItem> open_item(const Directory& dir, const char* file,
                                                     struct stat& st);
    template <typename Buffer>
    std::optional<Buffer> read_as(std::string_view name) const;
    // file_name() into a buffer of the longest name's size, for reads that
    // need no allocation for it.
    using FileName = std::array<char, 2 * kMaxNameBytes + 1>;
    static void file_name(std::string_view name, FileName& out) noexcept;

    std::filesystem::path root_;
    std::filesystem::path dir_;
    uid_t uid_;
    mutable std::mutex dir_mu_;
    mutable std::shared_ptr<const Directory> held_;
};

// The store root: ZAVRONA_KEYCHAIN_DIR, else $XDG_STATE_HOME/zavrona/keychain,
// else ~/.local/state/zavrona/keychain; absent when none can be formed.
std::optional<std::filesystem::path> default_store_root(const settings::Settings& s);

// The same behaviour in memory, for tests; `set_available(false)` stands for a
// store that cannot be reached.
class MemoryItemStore final : public ItemStore {
  public:
    std::optional<Bytes> read(std::string_view name) const override;
    std::optional<SecretBytes> read_secret(std::string_view name) const override;
    bool write(std::string_view name, std::span<const std::uint8_t> value) override;
    bool update(std::string_view name, const ItemChange& change,
                std::chrono::milliseconds wait = kDefaultUpdateWait) override;
    void set_available(bool available);
    std::size_t size() const;

  private:
    mutable std::mutex mu_;
    std::mutex update_mu_;
    std::condition_variable update_cv_;
    bool updating_ = false;
    std::map<std::string, Bytes, std::less<>> items_;
    bool available_ = true;
};

}  // namespace zv::store
