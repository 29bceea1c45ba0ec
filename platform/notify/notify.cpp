#include "notify.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/crypto/crypto.h"
#include "platform/files/files.h"

namespace zv::notify {

namespace fs = std::filesystem;

namespace {

bool fill_address(const fs::path& p, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string s = p.string();
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.data(), s.size());
    return true;
}

}  // namespace

fs::path name_folder(const fs::path& root, std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto digest = crypto::sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    // Short, since a socket's whole path must fit in 108 bytes.
    std::string hex;
    for (std::size_t i = 0; i < 8; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return root / hex;
}

std::size_t post(const fs::path& root, std::string_view name) {
    const fs::path folder = name_folder(root, name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 0;
    files::Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return 0;
    std::size_t reached = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".sock") continue;
        sockaddr_un addr;
        if (!fill_address(entry.path(), addr)) continue;
        const ssize_t n = ::sendto(fd.get(), "", 0, MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (n == 0) {
            ++reached;
        } else if (errno == ECONNREFUSED || errno == ENOENT) {
            // Its listener ended without removing it.
            fs::remove(entry.path(), ec);
        }
    }
    return reached;
}

Listener::Listener(const fs::path& root, std::string_view name) {
    const fs::path folder = name_folder(root, name);
    if (!files::make_private_directories(folder)) return;
    std::string tmpl = (folder / "l-XXXXXX").string();
    const int tmp = ::mkstemp(tmpl.data());
    if (tmp < 0) return;
    ::close(tmp);
    ::unlink(tmpl.c_str());
    path_ = tmpl + ".sock";
    sockaddr_un addr;
    if (!fill_address(path_, addr)) return;
    files::Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.ok()) return;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
    fd_ = ::dup(fd.get());
}

Listener::~Listener() {
    if (fd_ >= 0) {
        ::close(fd_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

bool Listener::wait(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char b;
    while (::recv(fd_, &b, 1, MSG_DONTWAIT) >= 0) {
    }
    return true;
}

}  // namespace zv::notify
