#pragma once

#include <cstdint>
#include <span>

// An owned file descriptor and the one loop that writes a buffer whole.
// The core keeps a copy of the same two pieces (it may not include the
// platform layer); keep the two alike.
namespace zv::files {

class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    // Closes now; false when the close reports an error (some file systems
    // report the last write errors only there).
    bool close() noexcept;

  private:
    int fd_;
};

// Writes every byte, retrying after signals; false on an error and when the
// kernel takes nothing (a write that answers 0 would otherwise never end).
bool write_all(int fd, std::span<const std::uint8_t> data) noexcept;

}  // namespace zv::files
