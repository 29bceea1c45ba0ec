// POSIX plumbing of the archive.
#include "zv-messenger-e2e/archive_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_map>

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

MappedFile::~MappedFile() {
    if (map_ != nullptr) ::munmap(map_, size_);
}

bool MappedFile::open(const std::string& path) noexcept {
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) return errno == ENOENT;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        stray_ = true;
        return false;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) return true;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) {
        size_ = 0;
        return false;
    }
    map_ = p;
    return true;
}

ByteView MappedFile::bytes() const noexcept {
    return map_ == nullptr ? ByteView() : ByteView(static_cast<const std::uint8_t*>(map_), size_);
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

bool read_counter(const std::string& path, std::uint64_t& value, bool& missing) noexcept {
    value = 0;
    missing = false;
    Fd fd(open_retry(path.c_str(), O_RDONLY));
    if (!fd.ok()) {
        missing = errno == ENOENT;
        return missing;
    }
    std::uint8_t b[8];
    std::size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::read(fd.get(), b + got, sizeof b - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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

namespace {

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

// The end of the last whole entry (4-byte little-endian length, then that
// many bytes) of a log `size` bytes long.
bool whole_end(int fd, off_t size, off_t& end) noexcept {
    end = 0;
    while (size - end >= 4) {
        std::uint8_t len[4];
        if (!pread_all(fd, len, sizeof len, end)) return false;
        ByteReader r(len);
        const off_t next = end + 4 + static_cast<off_t>(must(r.u32le()));
        if (next > size) break;
        end = next;
    }
    return true;
}

// The logs this process last left whole, as they were then. A log found
// exactly so (same file, size and change time) needs no walk: nothing has
// written to it since. Any other writer, a cut or a restore changes the size
// or the change time, and the log is walked again.
struct LeftWhole {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec ctime;
};

class LeftWholeLogs {
  public:
    bool unchanged(const std::string& path, const struct stat& st) {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto it = logs_.find(path);
        if (it == logs_.end()) return false;
        const LeftWhole& w = it->second;
        return w.dev == st.st_dev && w.ino == st.st_ino && w.size == st.st_size &&
               w.ctime.tv_sec == st.st_ctim.tv_sec && w.ctime.tv_nsec == st.st_ctim.tv_nsec;
    }
    void remember(const std::string& path, const struct stat& st) {
        const std::lock_guard<std::mutex> hold(mutex_);
        logs_[path] = LeftWhole{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    }
    void forget(const std::string& path) {
        const std::lock_guard<std::mutex> hold(mutex_);
        logs_.erase(path);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, LeftWhole> logs_;
};

// Leaked on purpose: a thread may still append while the process ends.
LeftWholeLogs& left_whole() {
    static auto* logs = new LeftWholeLogs;
    return *logs;
}

}  // namespace

bool append_entry(const std::string& log_path, ByteView entry) noexcept {
    Fd fd(open_retry(log_path.c_str(), O_RDWR | O_CREAT, kFileMode));
    struct stat st;
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    off_t end = st.st_size;
    if (!left_whole().unchanged(log_path, st) && !whole_end(fd.get(), st.st_size, end))
        return false;
    left_whole().forget(log_path);
    if (end != st.st_size && ::ftruncate(fd.get(), end) != 0) return false;
    if (::lseek(fd.get(), end, SEEK_SET) != end) return false;
    if (!write_all(fd.get(), entry) || ::fdatasync(fd.get()) != 0) {
        // Writers hold the root's lock, so `end` is still the end of the last whole entry.
        (void)::ftruncate(fd.get(), end);
        return false;
    }
    struct stat after;
    const bool known = ::fstat(fd.get(), &after) == 0;
    if (!fd.close()) return false;
    // A new log is made durable in its folder too.
    if (st.st_size == 0) {
        const auto dir = std::filesystem::path(log_path).parent_path();
        if (!fsync_path(dir.string()) || !fsync_path(dir.parent_path().string())) return false;
    }
    if (known) left_whole().remember(log_path, after);
    return true;
}

}  // namespace zv::archive::files
