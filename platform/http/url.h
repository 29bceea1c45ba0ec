#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one reading of URL texts: the HTTP client's and its callers'.
namespace zv::http {

struct Url {
    std::string scheme;  // lowercase
    // Without the brackets of an IPv6 address; empty when the URL has none.
    std::string host;
};

// An absolute URL with a scheme, as the HTTP client reads it; absent for
// anything else (a text with a NUL byte included).
std::optional<Url> parse_url(std::string_view text);

// localhost, ::1 or an address in 127.0.0.0/8.
bool is_loopback_host(std::string_view host);

}  // namespace zv::http
