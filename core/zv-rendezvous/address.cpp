#include "address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zv::rendezvous {

namespace {

bool ipv4_public(const std::uint8_t* a) noexcept {
    const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                            (std::uint32_t{a[2]} << 8) | a[3];
    struct Block {
        std::uint32_t net;
        int bits;
    };
    static constexpr Block kRejected[] = {
        {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8},  {0xa9fe0000, 16},
        {0xac100000, 12}, {0xc0a80000, 16}, {0xe0000000, 4},  {0xffffffff, 32},
    };
    for (const Block& b : kRejected) {
        const std::uint32_t mask = b.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - b.bits);
        if ((v & mask) == b.net) return false;
    }
    return true;
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& a) noexcept {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a.data(), kPrefix, 12) == 0;
}

}  // namespace

SocketAddress SocketAddress::ipv4(std::array<std::uint8_t, 4> a, std::uint16_t port) noexcept {
    SocketAddress s;
    std::memcpy(s.ip.data(), a.data(), 4);
    s.port = port;
    return s;
}

SocketAddress SocketAddress::ipv6(const std::array<std::uint8_t, 16>& a,
                                  std::uint16_t port) noexcept {
    SocketAddress s;
    s.v6 = true;
    s.ip = a;
    s.port = port;
    return s;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa) noexcept {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, sa, sizeof in);
        std::array<std::uint8_t, 4> a;
        std::memcpy(a.data(), &in.sin_addr, 4);
        return ipv4(a, ntohs(in.sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, sa, sizeof in6);
        std::array<std::uint8_t, 16> a;
        std::memcpy(a.data(), &in6.sin6_addr, 16);
        return ipv6(a, ntohs(in6.sin6_port));
    }
    return std::nullopt;
}

bool is_public_address(const SocketAddress& s) noexcept {
    if (!s.v6) return ipv4_public(s.ip.data());
    const auto& a = s.ip;
    static constexpr std::array<std::uint8_t, 16> kAny{};
    std::array<std::uint8_t, 16> loopback{};
    loopback[15] = 1;
    if (a == kAny || a == loopback) return false;
    if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10
    if (a[0] == 0xff) return false;                           // ff00::/8
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;
    if (is_v4_mapped(a)) return ipv4_public(a.data() + 12);
    return true;
}

std::string address_text(const SocketAddress& s) {
    auto dotted = [](const std::uint8_t* p) {
        return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) +
               "." + std::to_string(p[3]);
    };
    if (!s.v6) return dotted(s.ip.data());
    const bool mapped = is_v4_mapped(s.ip);
    const int groups = mapped ? 6 : 8;
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = static_cast<std::uint16_t>((s.ip[2 * i] << 8) | s.ip[2 * i + 1]);
    // The longest run of two or more zero groups, the first on a tie.
    int best = -1, best_len = 1;
    for (int i = 0; i < groups;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < groups && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < groups; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nib = (g[i] >> shift) & 0xf;
            if (nib != 0 || started || shift == 0) {
                out += kHex[nib];
                started = true;
            }
        }
    }
    if (mapped) {
        if (out.back() != ':') out += ':';
        out += dotted(s.ip.data() + 12);
    }
    return out;
}

std::string socket_address_text(const SocketAddress& s) {
    const std::string port = std::to_string(s.port);
    return s.v6 ? "[" + address_text(s) + "]:" + port : address_text(s) + ":" + port;
}

}  // namespace zv::rendezvous
