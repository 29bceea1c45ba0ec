// Socket addresses as the transport passes them around, the filter of
// publicly routable ones, and their text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct sockaddr;

namespace zv::rendezvous {

struct SocketAddress {
    bool v6 = false;
    // IPv4 in the first four bytes; IPv6 all sixteen.
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;

    static SocketAddress ipv4(std::array<std::uint8_t, 4> a, std::uint16_t port) noexcept;
    static SocketAddress ipv6(const std::array<std::uint8_t, 16>& a, std::uint16_t port) noexcept;
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa) noexcept;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// False for loopback, private, link-local, shared, multicast, broadcast,
// unspecified, documentation (2001:db8::/32) and unique-local addresses, and
// for IPv4-mapped forms of rejected IPv4 addresses. The port plays no part.
bool is_public_address(const SocketAddress& a) noexcept;

// RFC 5952 text of an IPv6 address (IPv4-mapped ones end in dotted decimal;
// IPv4-compatible ones stay hexadecimal), or dotted decimal for IPv4.
std::string address_text(const SocketAddress& a);
// "a.b.c.d:port" or "[v6]:port".
std::string socket_address_text(const SocketAddress& a);

}  // namespace zv::rendezvous
