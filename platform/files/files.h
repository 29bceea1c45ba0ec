#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The file work the stand-ins share: private directories, whole reads of
// regular files without following links, and writes that never show a
// reader a torn file.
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

  private:
    int fd_;
};

// Creates every missing component with the mode (0700 by default); existing
// directories are left as they are.
bool make_private_directories(const std::filesystem::path& p, unsigned mode = 0700);

bool write_all(int fd, std::span<const std::uint8_t> data);

// A regular file of at most max_bytes, opened without following a link;
// absent otherwise. dirfd may be AT_FDCWD.
std::optional<std::vector<std::uint8_t>> read_regular_file(int dirfd, const std::string& name,
                                                           std::size_t max_bytes);
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& p,
                                                           std::size_t max_bytes);

enum class Replace { yes, no };
// Writes to a temporary file beside the target (mode 0600), flushes it, then
// renames it into place. With Replace::no an existing file is kept and the
// call answers false. Leaves no temporary file behind.
bool write_file_atomic(int dirfd, const std::string& name, std::span<const std::uint8_t> data,
                       Replace replace = Replace::yes);
bool write_file_atomic(const std::filesystem::path& p, std::span<const std::uint8_t> data,
                       Replace replace = Replace::yes);

// Renames without ever replacing an existing target.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zv::files
