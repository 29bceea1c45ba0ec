#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "item_store.h"
#include "platform/files/files.h"

namespace zv::store {
using files::Fd;

FileItemStore::FileItemStore(std::filesystem::path root, std::string access_group)
    : root_(std::move(root)), dir_(root_ / access_group), uid_(::geteuid()) {}

std::string FileItemStore::file_name(std::string_view name) {
    FileName out;
    file_name(name, out);
    return out.data();
}

void FileItemStore::file_name(std::string_view name, FileName& out) noexcept {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t at = 0;
    for (const char c : name.substr(0, kMaxNameBytes)) {
        const auto b = static_cast<unsigned char>(c);
        out[at++] = kDigits[b >> 4];
        out[at++] = kDigits[b & 15];
    }
    out[at] = '\0';
}

bool FileItemStore::acceptable(const struct stat& st) const noexcept {
    return S_ISDIR(st.st_mode) && st.st_uid == uid_ && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::shared_ptr<const FileItemStore::Directory> FileItemStore::directory(bool create) const {
    std::shared_ptr<const Directory> held;
    {
        std::lock_guard lock(dir_mu_);
        held = held_;
    }
    struct stat st {};
    // The path may have come to name another directory (or a link) since the
    // handle was checked; the same device and inode mean it has not.
    if (held && ::fstatat(AT_FDCWD, dir_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == held->dev && st.st_ino == held->ino && acceptable(st))
        return held;

    if (create && !files::make_private_directories(dir_)) return nullptr;
    auto fresh = std::make_shared<Directory>();
    fresh->fd = Fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fresh->fd.ok() || ::fstat(fresh->fd.get(), &st) != 0 || !acceptable(st)) {
        std::lock_guard lock(dir_mu_);
        if (held_ == held) held_.reset();
        return nullptr;
    }
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    std::lock_guard lock(dir_mu_);
    held_ = fresh;
    return fresh;
}

std::shared_ptr<const FileItemStore::Directory> FileItemStore::directory_for_write() const {
    auto dir = directory(true);
    if (dir)
        std::call_once(dir->swept,
                       [&] { files::remove_stale_temporaries(dir->fd.get(), kStaleTemporaryAge); });
    return dir;
}

template <typename Buffer>
std::optional<Buffer> FileItemStore::read_as(std::string_view name) const {
    if (!valid_item_name(name)) return std::nullopt;
    const auto dir = directory(false);
    if (!dir) return std::nullopt;
    FileName file;
    file_name(name, file);
    // Links, FIFOs and the like are refused before anything opens them.
    struct stat st {};
    if (::fstatat(dir->fd.get(), file.data(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto item = open_item(*dir, file.data(), st);
    if (!item || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxValueBytes)
        return std::nullopt;
    std::optional<Buffer> out(std::in_place, static_cast<std::size_t>(st.st_size) + 1);
    if (!files::read_to_end(item->fd.get(), *out)) return std::nullopt;
    out->pop_back();
    return out;
}

std::shared_ptr<const FileItemStore::OpenItem> FileItemStore::open_item(const Directory& dir,
                                                                        const char* file,
                                                                        struct stat& st) {
    {
        std::lock_guard lock(dir.items_mu);
        if (auto it = dir.items.find(std::string_view(file));
            it != dir.items.end() && it->second->dev == st.st_dev && it->second->ino == st.st_ino)
            return it->second;
    }
    auto fresh = std::make_shared<OpenItem>();
    fresh->fd =
        Fd(::openat(dir.fd.get(), file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fresh->fd.ok() || ::fstat(fresh->fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    std::lock_guard lock(dir.items_mu);
    if (dir.items.size() >= kMaxOpenItems) dir.items.clear();
    dir.items.insert_or_assign(std::string(file), fresh);
    return fresh;
}

std::optional<Bytes> FileItemStore::read(std::string_view name) const {
    return read_as<Bytes>(name);
}

std::optional<SecretBytes> FileItemStore::read_secret(std::string_view name) const {
    return read_as<SecretBytes>(name);
}

bool FileItemStore::write(std::string_view name, std::span<const std::uint8_t> value) {
    if (!valid_item_name(name) || value.size() > kMaxValueBytes) return false;
    const auto dir = directory_for_write();
    if (!dir) return false;
    return files::write_file_atomic(dir->fd.get(), file_name(name), value);
}

bool FileItemStore::update(std::string_view name, const ItemChange& change,
                           std::chrono::milliseconds wait) {
    if (!valid_item_name(name)) return false;
    const auto dir = directory_for_write();
    if (!dir) return false;
    Fd lock(::openat(dir->fd.get(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.ok()) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // A writer that updates back to back frees the lock only for a moment
    // between its updates; a short pause keeps a waiter polling often enough
    // to find one of those moments well within its wait.
    auto pause = std::chrono::microseconds(200);
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1'000));
    }
    const std::string file = file_name(name);
    auto next = change(files::read_regular_file(dir->fd.get(), file, kMaxValueBytes));
    const bool ok = next && next->size() <= kMaxValueBytes &&
                    files::write_file_atomic(dir->fd.get(), file, *next);
    ::flock(lock.get(), LOCK_UN);
    return ok;
}

}  // namespace zv::store
