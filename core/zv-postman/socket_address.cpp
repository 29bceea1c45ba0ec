#include "socket_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zv::postman {
namespace {

std::optional<unsigned short> parse_port(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return std::nullopt;
    return static_cast<unsigned short>(v);
}

bool digits_only(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

}  // namespace

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    // from_chars takes a leading '+' nowhere, but a port must be digits alone.
    if (!port || !digits_only(text.substr(colon + 1))) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        unsigned long scope = 0;
        if (const auto pct = inner.find('%'); pct != std::string::npos) {
            const std::string_view id = std::string_view(inner).substr(pct + 1);
            if (!digits_only(id) || id.size() > 10) return std::nullopt;
            const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), scope);
            if (ec != std::errc() || scope > 0xffffffffUL) return std::nullopt;
            inner.resize(pct);
        }
        asio::ip::address_v6::bytes_type b;
        if (::inet_pton(AF_INET6, inner.c_str(), b.data()) != 1) return std::nullopt;
        return asio::ip::tcp::endpoint(
            asio::ip::address_v6(b, static_cast<asio::ip::scope_id_type>(scope)), *port);
    }
    const std::string v4(host);
    asio::ip::address_v4::bytes_type b;
    if (::inet_pton(AF_INET, v4.c_str(), b.data()) != 1) return std::nullopt;
    return asio::ip::tcp::endpoint(asio::ip::address_v4(b), *port);
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(const char* text) {
    if (text == nullptr) return std::nullopt;
    return parse_socket_address(std::string_view(text, std::strlen(text)));
}

std::string format_socket_address(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address a = endpoint.address();
    const std::string port = std::to_string(endpoint.port());
    if (a.is_v6()) {
        // The scope as its number: the parser takes no interface names.
        const asio::ip::address_v6 v6 = a.to_v6();
        const std::string scope = v6.scope_id() != 0 ? "%" + std::to_string(v6.scope_id()) : "";
        return "[" + asio::ip::address_v6(v6.to_bytes()).to_string() + scope + "]:" + port;
    }
    return a.to_string() + ":" + port;
}

}  // namespace zv::postman
