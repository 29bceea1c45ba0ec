#include "deeplink.h"

#include <cstring>

#include "core/common/bytes.h"

namespace zv::rendezvous {

namespace {

constexpr std::string_view kScheme = "zavrona://";

bool is_base58(std::uint8_t c) noexcept {
    if (c >= '1' && c <= '9') return true;
    if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
    if (c >= 'a' && c <= 'z') return c != 'l';
    return false;
}

int base64url_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

DeepLinkError fail(LinkError e, std::optional<std::uint8_t> byte = std::nullopt) {
    return {e, byte};
}

}  // namespace

std::string_view error_text(LinkError e) noexcept {
    switch (e) {
        case LinkError::TooLong:
            return "too long";
        case LinkError::Scheme:
            return "scheme != zavrona://";
        case LinkError::UnknownBody:
            return "unknown deep-link body";
        case LinkError::MalformedAddress:
            return "malformed zv-address";
        case LinkError::BadLength:
            return "bad length";
        case LinkError::InvalidChar:
            return "invalid char";
        case LinkError::Overlong:
            return "overlong";
        case LinkError::TooShort:
            return "record too short";
        case LinkError::UnknownVersion:
            return "unknown version";
        case LinkError::UnknownKind:
            return "unknown endpoint kind";
        case LinkError::LengthMismatch:
            return "length mismatch";
    }
    return "";
}

std::variant<BootstrapRecord, DeepLinkError> base64url_decode(std::string_view text) {
    if (text.size() % 4 == 1) return fail(LinkError::BadLength);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3 + 2);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, text.size() - i);
        std::uint32_t acc = 0;
        int last = 0;
        for (std::size_t j = 0; j < n; ++j) {
            last = base64url_value(text[i + j]);
            if (last < 0) return fail(LinkError::InvalidChar);
            acc = (acc << 6) | static_cast<std::uint32_t>(last);
        }
        if (n == 4) {
            bytes.push_back(static_cast<std::uint8_t>(acc >> 16));
            bytes.push_back(static_cast<std::uint8_t>(acc >> 8));
            bytes.push_back(static_cast<std::uint8_t>(acc));
        } else if (n == 3) {
            if ((last & 0x3) != 0) return fail(LinkError::Overlong);
            bytes.push_back(static_cast<std::uint8_t>(acc >> 10));
            bytes.push_back(static_cast<std::uint8_t>(acc >> 2));
        } else {
            if ((last & 0xf) != 0) return fail(LinkError::Overlong);
            bytes.push_back(static_cast<std::uint8_t>(acc >> 4));
        }
    }
    if (bytes.size() < kBootstrapHeadLen) return fail(LinkError::TooShort);
    ByteReader r(bytes);
    BootstrapRecord rec;
    const std::uint8_t version = must(r.u8());
    if (version != 1) return fail(LinkError::UnknownVersion, version);
    std::memcpy(rec.field.data(), must(r.take(32)).data(), 32);
    rec.expiry = must(r.u64le());
    rec.kind = must(r.u8());
    if (rec.kind != 1 && rec.kind != 2) return fail(LinkError::UnknownKind, rec.kind);
    const std::uint8_t len = must(r.u8());
    if (r.remaining() != len) return fail(LinkError::LengthMismatch, len);
    const ByteView ep = must(r.take(len));
    rec.endpoint.assign(ep.begin(), ep.end());
    return rec;
}

DeepLink parse_deeplink(std::span<const std::uint8_t> link) {
    if (link.size() > kDeepLinkMax) return fail(LinkError::TooLong);
    const std::string_view s(reinterpret_cast<const char*>(link.data()), link.size());
    if (s.size() < kScheme.size() || !s.starts_with(kScheme)) return fail(LinkError::Scheme);
    const std::string_view body = s.substr(kScheme.size());
    if (body.size() < 2) return fail(LinkError::UnknownBody);
    if (body.starts_with("b/")) {
        auto rec = base64url_decode(body.substr(2));
        if (auto* e = std::get_if<DeepLinkError>(&rec)) return *e;
        return std::get<BootstrapRecord>(std::move(rec));
    }
    if (body.starts_with("zv")) {
        if (body.size() == 2) return fail(LinkError::MalformedAddress);
        for (char c : body.substr(2))
            if (!is_base58(static_cast<std::uint8_t>(c))) return fail(LinkError::MalformedAddress);
        return AddressLink{std::string(body)};
    }
    return fail(LinkError::UnknownBody);
}

std::optional<SocketAddress> bootstrap_endpoint(const BootstrapRecord& r,
                                                std::uint64_t now) noexcept {
    if (!(now < r.expiry)) return std::nullopt;
    if (r.kind != 2 || r.endpoint.size() != 18) return std::nullopt;
    std::array<std::uint8_t, 16> ip;
    std::memcpy(ip.data(), r.endpoint.data(), 16);
    const auto port = static_cast<std::uint16_t>((r.endpoint[16] << 8) | r.endpoint[17]);
    const SocketAddress a = SocketAddress::ipv6(ip, port);
    if (!is_public_address(a)) return std::nullopt;
    return a;
}

}  // namespace zv::rendezvous
