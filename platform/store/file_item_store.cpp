#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "files/files.h"
#include "store/item_store.h"
#include "text/text.h"

namespace zv::store {
using files::Fd;

FileItemStore::FileItemStore(std::filesystem::path root, std::string access_group)
    : root_(std::move(root)), dir_(root_ / access_group) {}

std::string FileItemStore::file_name(std::string_view name) {
    return text::hex_lower(text::as_bytes(name));
}

int FileItemStore::open_directory(bool create) const {
    if (create && !files::make_private_directories(dir_)) return -1;
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<Bytes> FileItemStore::read(std::string_view name) const {
    if (!valid_item_name(name)) return std::nullopt;
    Fd dir(open_directory(false));
    if (!dir.ok()) return std::nullopt;
    return files::read_regular_file(dir.get(), file_name(name), kMaxValueBytes);
}

bool FileItemStore::write(std::string_view name, std::span<const std::uint8_t> value) {
    if (!valid_item_name(name) || value.size() > kMaxValueBytes) return false;
    Fd dir(open_directory(true));
    if (!dir.ok()) return false;
    return files::write_file_atomic(dir.get(), file_name(name), value);
}

bool FileItemStore::update(std::string_view name, const ItemChange& change,
                           std::chrono::milliseconds wait) {
    if (!valid_item_name(name)) return false;
    Fd dir(open_directory(true));
    if (!dir.ok()) return false;
    Fd lock(::openat(dir.get(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.ok()) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(200);
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
    const std::string file = file_name(name);
    auto next = change(files::read_regular_file(dir.get(), file, kMaxValueBytes));
    const bool ok =
        next && next->size() <= kMaxValueBytes && files::write_file_atomic(dir.get(), file, *next);
    ::flock(lock.get(), LOCK_UN);
    return ok;
}

}  // namespace zv::store
