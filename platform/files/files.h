#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"

// The file work the stand-ins share: private directories, whole reads of
// regular files without following links, and writes that never show a
// reader a torn file.
namespace zv::files {

// Creates every missing component with the mode (0700 by default); existing
// directories are left as they are.
bool make_private_directories(const std::filesystem::path& p, unsigned mode = 0700);

// Opens a regular file of at most max_bytes for a whole read, without
// following a link; answers the open file and its size, or -1.
int open_regular_file(int dirfd, const char* name, std::size_t max_bytes,
                      std::size_t& size) noexcept;
// Reads the file from its start into `buffer`, which is one byte longer than
// the size found at the open, so one call also shows the end; true when the
// file held exactly `buffer.size() - 1` bytes. It never moves the file's
// offset, so threads may share the descriptor.
bool read_to_end(int fd, std::span<std::uint8_t> buffer) noexcept;

// A regular file of at most max_bytes, opened without following a link, in a
// buffer of the caller's type (a wiping one for secrets); absent otherwise.
// dirfd may be AT_FDCWD.
template <typename Buffer = std::vector<std::uint8_t>>
std::optional<Buffer> read_regular_file(int dirfd, const char* name, std::size_t max_bytes) {
    std::size_t size = 0;
    Fd fd(open_regular_file(dirfd, name, max_bytes, size));
    if (!fd.ok()) return std::nullopt;
    std::optional<Buffer> out(std::in_place, size + 1);
    if (!read_to_end(fd.get(), *out)) return std::nullopt;
    out->pop_back();
    return out;
}
template <typename Buffer = std::vector<std::uint8_t>>
std::optional<Buffer> read_regular_file(int dirfd, const std::string& name, std::size_t max_bytes) {
    return read_regular_file<Buffer>(dirfd, name.c_str(), max_bytes);
}
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& p,
                                                           std::size_t max_bytes);

// What write_file_atomic names its temporary: this, then a UUID.
inline constexpr std::string_view kTemporaryPrefix = ".tmp-";

enum class Replace { yes, no };
// Writes to a temporary file beside the target (mode 0600), flushes it, then
// renames it into place. With Replace::no an existing file is kept and the
// call answers false. Leaves no temporary file behind.
bool write_file_atomic(int dirfd, const std::string& name, std::span<const std::uint8_t> data,
                       Replace replace = Replace::yes);
bool write_file_atomic(const std::filesystem::path& p, std::span<const std::uint8_t> data,
                       Replace replace = Replace::yes);

// Removes the temporaries that write_file_atomic left in the directory (its
// writer died between the write and the rename: a whole copy of the value)
// once they are older than `age`; a younger one may be a write under way.
// Links and folders of that name are left alone.
void remove_stale_temporaries(int dirfd, std::chrono::seconds age) noexcept;

// Renames without ever replacing an existing target.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zv::files
