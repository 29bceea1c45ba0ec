#include "core/zv-rendezvous/deeplink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zavrona/deeplink.h>

#include <string>

namespace zv::rendezvous {
namespace {

std::string b64url(const std::vector<std::uint8_t>& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += a[(v >> s) & 63];
    }
    if (in.size() - i == 1) {
        out += a[in[i] >> 2];
        out += a[(in[i] & 3) << 4];
    } else if (in.size() - i == 2) {
        const std::uint32_t v = (in[i] << 8) | in[i + 1];
        out += a[v >> 10];
        out += a[(v >> 4) & 63];
        out += a[(v & 15) << 2];
    }
    return out;
}

std::vector<std::uint8_t> record(std::uint64_t expiry, std::uint8_t kind,
                                 std::vector<std::uint8_t> ep, std::uint8_t version = 1) {
    std::vector<std::uint8_t> r{version};
    for (int i = 0; i < 32; ++i) r.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0; i < 8; ++i) r.push_back(static_cast<std::uint8_t>(expiry >> (8 * i)));
    r.push_back(kind);
    r.push_back(static_cast<std::uint8_t>(ep.size()));
    r.insert(r.end(), ep.begin(), ep.end());
    return r;
}

std::vector<std::uint8_t> v6_endpoint(const char* addr, std::uint16_t port) {
    std::vector<std::uint8_t> ep(16);
    EXPECT_EQ(inet_pton(AF_INET6, addr, ep.data()), 1);
    ep.push_back(static_cast<std::uint8_t>(port >> 8));
    ep.push_back(static_cast<std::uint8_t>(port));
    return ep;
}

std::string link(const std::vector<std::uint8_t>& rec) {
    return "zavrona://b/" + b64url(rec);
}

std::optional<LinkError> error_of(const std::string& s) {
    const DeepLink d = parse_deeplink({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    if (const auto* e = std::get_if<DeepLinkError>(&d)) return e->kind;
    return std::nullopt;
}

TEST(DeepLink, ParseTable) {
    const std::string good = link(record(1000, 2, v6_endpoint("2606:4700::1", 443)));
    std::vector<std::uint8_t> bad_len = record(1000, 2, v6_endpoint("2606:4700::1", 443));
    bad_len.push_back(0);
    struct Case {
        std::string text;
        std::optional<LinkError> error;
        int kind;
    } cases[] = {
        {"zavrona://zv", LinkError::MalformedAddress, -1},
        {"zavrona://zv1", std::nullopt, 1},
        {"zavrona://zvl", LinkError::MalformedAddress, -1},
        {"zavrona://zv0", LinkError::MalformedAddress, -1},
        {"zavrona://zvI", LinkError::MalformedAddress, -1},
        {"zavrona://zv123abcXYZ", std::nullopt, 1},
        {"Zavrona://zv1", LinkError::Scheme, -1},
        {"zavrona:/", LinkError::Scheme, -1},
        {"zavrona://", LinkError::UnknownBody, -1},
        {"zavrona://z", LinkError::UnknownBody, -1},
        {"zavrona://xy", LinkError::UnknownBody, -1},
        {"zavrona://" + std::string(2039, 'z'), LinkError::TooLong, -1},
        {"zavrona://b/AAAAA", LinkError::BadLength, -1},
        {"zavrona://b/AB", LinkError::Overlong, -1},
        {"zavrona://b/ABC", LinkError::Overlong, -1},
        {"zavrona://b/AA==", LinkError::InvalidChar, -1},
        {"zavrona://b/AA+/", LinkError::InvalidChar, -1},
        {"zavrona://b/", LinkError::TooShort, -1},
        {link(record(1, 2, {}, 2)), LinkError::UnknownVersion, -1},
        {link(record(1, 3, {})), LinkError::UnknownKind, -1},
        {link(bad_len), LinkError::LengthMismatch, -1},
        {good, std::nullopt, 0},
        {link(record(1, 1, {1, 2, 3})), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
        EXPECT_EQ(zv_deeplink_kind(c.text.c_str()), c.kind) << c.text;
    }
    // 2049 bytes fail on length before the scheme is looked at.
    EXPECT_EQ(error_of(std::string(2049, 'x')), LinkError::TooLong);
    EXPECT_EQ(error_of(std::string(2048, 'x')), LinkError::Scheme);
    EXPECT_EQ(zv_deeplink_kind(nullptr), -1);
    EXPECT_EQ(zv_deeplink_kind("zavrona://zv1\xff"), -1);
    EXPECT_EQ(error_text(LinkError::Scheme), "scheme != zavrona://");
}

TEST(DeepLink, RecordFieldsAndOffendingByte) {
    const std::string s = link(record(0x0102030405060708ull, 2, v6_endpoint("2606:4700::1", 443)));
    const DeepLink d = parse_deeplink({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    const auto& r = std::get<BootstrapRecord>(d);
    EXPECT_EQ(r.expiry, 0x0102030405060708ull);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.field[31], 31);
    EXPECT_EQ(r.endpoint.size(), 18u);
    const std::string v = link(record(1, 2, {}, 9));
    const DeepLink e = parse_deeplink({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
    EXPECT_EQ(std::get<DeepLinkError>(e).byte, 9);
}

TEST(DeepLink, BootstrapEndpoint) {
    char out[64];
    const std::string pub = link(record(1000, 2, v6_endpoint("2606:4700::1111", 8443)));
    ASSERT_EQ(zv_deeplink_bootstrap_endpoint(pub.c_str(), 999, out, sizeof out), 22u);
    EXPECT_EQ(std::string(out, 22), "[2606:4700::1111]:8443");
    EXPECT_EQ(zv_deeplink_bootstrap_endpoint(pub.c_str(), 1000, out, sizeof out),
              0u);  // expiry == now
    EXPECT_EQ(zv_deeplink_bootstrap_endpoint(pub.c_str(), 999, out, 21), 0u);
    EXPECT_EQ(zv_deeplink_bootstrap_endpoint(pub.c_str(), 999, nullptr, 64), 0u);
    EXPECT_EQ(zv_deeplink_bootstrap_endpoint(pub.c_str(), 999, out, 22), 22u);

    const std::string mapped = link(record(1000, 2, v6_endpoint("::ffff:8.8.8.8", 53)));
    const std::size_t n = zv_deeplink_bootstrap_endpoint(mapped.c_str(), 0, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "[::ffff:8.8.8.8]:53");
    const std::string compat = link(record(1000, 2, v6_endpoint("::8.8.8.8", 53)));
    const std::size_t m = zv_deeplink_bootstrap_endpoint(compat.c_str(), 0, out, sizeof out);
    EXPECT_EQ(std::string(out, m), "[::808:808]:53");

    for (const std::string& refused : {
             link(record(1000, 2, v6_endpoint("fe80::1", 1))),
             link(record(1000, 2, v6_endpoint("::ffff:10.1.2.3", 1))),
             link(record(1000, 1, {1, 2, 3, 4, 0, 80})),
             link(record(1000, 2, std::vector<std::uint8_t>(17, 0x26))),
             std::string("zavrona://zv1"),
         })
        EXPECT_EQ(zv_deeplink_bootstrap_endpoint(refused.c_str(), 0, out, sizeof out), 0u)
            << refused;
    EXPECT_EQ(zv_deeplink_bootstrap_endpoint(nullptr, 0, out, sizeof out), 0u);
    // The longest text fits the named maximum.
    const std::string longest =
        link(record(1000, 2, v6_endpoint("2606:4700:1:1:1:1:255.255.255.255", 65535)));
    EXPECT_LE(zv_deeplink_bootstrap_endpoint(longest.c_str(), 0, out, sizeof out),
              std::size_t{ZV_DEEPLINK_ENDPOINT_TEXT_MAX});
}

}  // namespace
}  // namespace zv::rendezvous
