#pragma once

// Socket addresses as text: "a.b.c.d:port" or "[v6]:port", the v6 address
// optionally followed by "%" and a numeric scope id. No host names, no name
// lookup, nothing around the address.

#include <asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zv::postman {

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);
std::optional<asio::ip::tcp::endpoint> parse_socket_address(const char* text);
std::string format_socket_address(const asio::ip::tcp::endpoint& endpoint);

}  // namespace zv::postman
