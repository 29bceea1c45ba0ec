#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text/text.h"

namespace zv::files {
namespace {

int renameat_no_replace(int olddir, const char* from, int newdir, const char* to) {
    const long rc = ::syscall(SYS_renameat2, olddir, from, newdir, to, RENAME_NOREPLACE);
    if (rc == 0 || (errno != EINVAL && errno != ENOSYS)) return static_cast<int>(rc);
    // A file system (or kernel) without the flag: a hard link fails on an
    // existing target too.
    if (::linkat(olddir, from, newdir, to, 0) != 0) return -1;
    ::unlinkat(olddir, from, 0);
    return 0;
}

}  // namespace

bool make_private_directories(const std::filesystem::path& p, unsigned mode) {
    std::filesystem::path at;
    for (const auto& part : p) {
        at /= part;
        if (::mkdir(at.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    return true;
}

int open_regular_file(int dirfd, const char* name, std::size_t max_bytes,
                      std::size_t& size) noexcept {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::size_t>(st.st_size);
    return fd;
}

bool read_to_end(int fd, std::span<std::uint8_t> buffer) noexcept {
    // A file that grew past its size at the open is not read whole (the one
    // byte more shows it), and one that shrank is cut: either way the read
    // fails. A regular file answers short only at its end, so reaching the
    // size with room for one more byte left needs no further call.
    std::size_t done = 0;
    for (;;) {
        const ssize_t n =
            ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return done + 1 == buffer.size();
        done += static_cast<std::size_t>(n);
        if (done + 1 == buffer.size()) return true;
        if (done == buffer.size()) return false;
    }
}

std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& p,
                                                           std::size_t max_bytes) {
    return read_regular_file<>(AT_FDCWD, p.string(), max_bytes);
}

bool write_file_atomic(int dirfd, const std::string& name, std::span<const std::uint8_t> data,
                       Replace replace) {
    // Callers' own names never begin with ".tmp-", and the name stays short
    // whatever the target's.
    const std::string tmp = std::string(kTemporaryPrefix) + text::random_uuid();
    Fd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), data) && ::fsync(fd.get()) == 0;
    if (ok)
        ok = replace == Replace::yes
                 ? ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0
                 : renameat_no_replace(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0;
    if (!ok) ::unlinkat(dirfd, tmp.c_str(), 0);
    return ok;
}

bool write_file_atomic(const std::filesystem::path& p, std::span<const std::uint8_t> data,
                       Replace replace) {
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : ".";
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return false;
    return write_file_atomic(dir.get(), p.filename().string(), data, replace);
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return renameat_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0;
}

void remove_stale_temporaries(int dirfd, std::chrono::seconds age) noexcept {
    const int listed = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix)
            continue;
        struct stat st {};
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (now - modified > age) ::unlinkat(dirfd, e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace zv::files
