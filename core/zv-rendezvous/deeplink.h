// The messenger's deep links: "zavrona://b/<base64url bootstrap record>" and
// "zavrona://zv<Base58>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "address.h"

namespace zv::rendezvous {

inline constexpr std::size_t kDeepLinkMax = 2048;
inline constexpr std::size_t kBootstrapHeadLen = 43;

struct BootstrapRecord {
    std::array<std::uint8_t, 32> field{};
    std::uint64_t expiry = 0;
    std::uint8_t kind = 0;
    std::vector<std::uint8_t> endpoint;
};

struct AddressLink {
    std::string text;  // the whole body, "zv" included
};

enum class LinkError {
    TooLong,
    Scheme,
    UnknownBody,
    MalformedAddress,
    BadLength,
    InvalidChar,
    Overlong,
    TooShort,
    UnknownVersion,
    UnknownKind,
    LengthMismatch,
};

struct DeepLinkError {
    LinkError kind;
    std::optional<std::uint8_t> byte;  // the offending byte of a record check
};

// The fixed text of a parse error ("too long", "bad length", ...).
std::string_view error_text(LinkError e) noexcept;

using DeepLink = std::variant<BootstrapRecord, AddressLink, DeepLinkError>;

DeepLink parse_deeplink(std::span<const std::uint8_t> link);
std::variant<BootstrapRecord, DeepLinkError> base64url_decode(std::string_view text);

// The public IPv6 endpoint of a bootstrap link, usable while now < expiry.
std::optional<SocketAddress> bootstrap_endpoint(const BootstrapRecord& r,
                                                std::uint64_t now) noexcept;

}  // namespace zv::rendezvous
