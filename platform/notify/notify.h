#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Cross-process notifications that carry no data: a listener binds a Unix
// datagram socket in the folder of the notification's name, and a post sends
// one zero-byte datagram to every socket found there. The contract with the
// main application is in platform/notify/README.md.
namespace zv::notify {

// <root>/<the first 16 lowercase hex digits of the SHA-256 of the name>; the
// name never reaches a path as given.
std::filesystem::path name_folder(const std::filesystem::path& root, std::string_view name);

// Sends to every listener of the name; sockets nobody reads any more are
// removed. Answers the number of listeners reached (0 is not an error).
std::size_t post(const std::filesystem::path& root, std::string_view name);

class Listener {
  public:
    // Binds a fresh socket under the name's folder (created 0700).
    Listener(const std::filesystem::path& root, std::string_view name);
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    bool ok() const noexcept { return fd_ >= 0; }
    int fd() const noexcept { return fd_; }
    const std::filesystem::path& socket_path() const noexcept { return path_; }
    // True when a post arrived within the time; consumes every pending one.
    bool wait(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace zv::notify
