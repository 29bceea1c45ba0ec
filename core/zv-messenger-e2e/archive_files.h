#pragma once
// POSIX plumbing of the archive: descriptors, whole writes, durable renames,
// the root lock, whole-file reads and the counter.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/bytes.h"

namespace zv::archive::files {

constexpr mode_t kFileMode = 0666;

// Fd and write_all are the same two pieces as platform/files/fd.h: the core
// may not include the platform layer. Keep the two alike.
class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Closing reports the last write errors of some file systems.
    bool close() noexcept;

  private:
    int fd_;
};

std::string join(const std::string& a, const std::string& b);
bool ensure_dir(const std::string& path);
int open_retry(const char* path, int flags, mode_t mode = 0) noexcept;
// False when write answers an error or makes no progress.
bool write_all(int fd, ByteView bytes) noexcept;
bool fsync_path(const std::string& dir) noexcept;

// Appends and ingests of one root take this lock: without it two writers can
// read the same counter and seal two blocks under one nonce. Readers of logs
// share it, so that no writer cuts back an entry of a log while they read it.
class RootLock {
  public:
    bool acquire(const std::string& root) noexcept;
    // Readers go on without it when the root is not writable: nobody appends there then.
    void acquire_shared(const std::string& root) noexcept;

  private:
    bool take(const std::string& root, int mode, int operation) noexcept;
    std::unique_ptr<Fd> fd_;  // closing releases the lock
};

// Read, not mapped: a file cut short under a reader that has it mapped would
// end the process with SIGBUS. False for a missing file, a failed read, or
// one longer than `max`.
bool read_whole(const std::string& path, std::size_t max, std::vector<std::uint8_t>& out);
// False on an error, and when the file ends before `n` bytes.
bool pread_all(int fd, std::uint8_t* out, std::size_t n, off_t at) noexcept;

// The stored counter; a missing file, or one shorter than 8 bytes, reads as
// 0. False when it exists but cannot be read.
bool read_counter(const std::string& path, std::uint64_t& value) noexcept;
// The new value reaches stable storage, then replaces the old one, and the
// rename itself is made durable.
bool write_counter(const std::string& path, const std::string& tmp_path,
                   std::uint64_t value) noexcept;

}  // namespace zv::archive::files
