#pragma once
// POSIX plumbing of the archive: descriptors, whole writes, durable renames,
// the root lock and whole-file reads.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"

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

// A whole file mapped read-only; a missing file reads as empty, and so does
// a directory or other non-regular file, which `stray` then reports.
class MappedFile {
  public:
    MappedFile() noexcept = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool open(const std::string& path) noexcept;
    bool stray() const noexcept { return stray_; }
    ByteView bytes() const noexcept;

  private:
    void* map_ = nullptr;
    std::size_t size_ = 0;
    bool stray_ = false;
};

// Appends and ingests of one root take this lock: without it two writers can
// read the same counter and seal two blocks under one nonce. Readers of logs
// share it, so that no writer cuts back an entry of a log they have mapped
// (which would end the process with SIGBUS).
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

// The stored counter: `missing` when there is no counter file. False when one
// exists but cannot be read whole.
bool read_counter(const std::string& path, std::uint64_t& value, bool& missing) noexcept;
// The new value reaches stable storage, then replaces the old one, and the
// rename itself is made durable.
bool write_counter(const std::string& path, const std::string& tmp_path,
                   std::uint64_t value) noexcept;

// Appends one entry to a log under the root lock: a cut entry left at its
// end by a writer that died mid-write is cut off first (it would hide every
// entry after it), and the entry is on stable storage before this answers.
bool append_entry(const std::string& log_path, ByteView entry) noexcept;

}  // namespace zv::archive::files
