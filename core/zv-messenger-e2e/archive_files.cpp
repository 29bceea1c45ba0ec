// POSIX plumbing of the archive.
#include "archive_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace zv::archive::files {

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

bool Fd::close() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
}

std::string join(const std::string& a, const std::string& b) {
    return a + "/" + b;
}

bool ensure_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec && std::filesystem::is_directory(path, ec);
}

int open_retry(const char* path, int flags, mode_t mode) noexcept {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool write_all(int fd, ByteView bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fsync_path(const std::string& dir) noexcept {
    Fd fd(open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY));
    return fd.ok() && ::fsync(fd.get()) == 0;
}

bool RootLock::acquire(const std::string& root) noexcept {
    return take(root, O_RDWR, LOCK_EX);
}

void RootLock::acquire_shared(const std::string& root) noexcept {
    (void)take(root, O_RDONLY, LOCK_SH);
}

bool RootLock::take(const std::string& root, int mode, int operation) noexcept {
    fd_ =
        std::make_unique<Fd>(open_retry(join(root, "seq.lock").c_str(), mode | O_CREAT, kFileMode));
    if (!fd_->ok()) return false;
    int rc;
    do {
        rc = ::flock(fd_->get(), operation);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool read_whole(const std::string& path, std::size_t max, std::vector<std::uint8_t>& out) {
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > max)
        return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // cut short since the stat: what is left is the file
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return true;
}

bool read_counter(const std::string& path, std::uint64_t& value) noexcept {
    value = 0;
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) return errno == ENOENT;
    std::uint8_t b[8];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::read(fd.get(), b + got, sizeof b - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;  // short: the logs say where the count stands
        got += static_cast<std::size_t>(n);
    }
    ByteReader r(b);
    value = must(r.u64le());
    return true;
}

bool write_counter(const std::string& path, const std::string& tmp_path,
                   std::uint64_t value) noexcept {
    std::uint8_t b[8];
    ByteWriter w(b);
    w.u64le(value);
    Fd fd(open_retry(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kFileMode));
    if (!fd.ok() || !write_all(fd.get(), b) || ::fsync(fd.get()) != 0 || !fd.close()) return false;
    if (::rename(tmp_path.c_str(), path.c_str()) != 0) return false;
    return fsync_path(std::filesystem::path(path).parent_path().string());
}

bool pread_all(int fd, std::uint8_t* out, std::size_t n, off_t at) noexcept {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace zv::archive::files
