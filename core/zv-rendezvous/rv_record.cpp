#include "rv_record.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/common/bytes.h"
#include "core/zv-overlay/session.h"

namespace zv::rendezvous {

std::optional<RendezvousRecord> parse_rendezvous_record(std::span<const std::uint8_t> value) {
    if (value.size() < kRecordMin) return std::nullopt;
    ByteReader r(value);
    RendezvousRecord rec;
    const auto tag = r.take(32);
    const auto n = r.u8();
    if (!tag || !n) return std::nullopt;
    std::memcpy(rec.tag.data(), tag->data(), 32);
    if (value.size() - 33 < 2 * std::size_t{*n}) return std::nullopt;
    rec.endpoints.reserve(*n);
    for (unsigned i = 0; i < *n; ++i) {
        const auto kind = r.u8();
        const auto len = r.u8();
        if (!kind || !len) return std::nullopt;
        const auto data = r.take(*len);
        if (!data || *kind < 1 || *kind > 3) return std::nullopt;
        rec.endpoints.push_back({*kind, std::vector<std::uint8_t>(data->begin(), data->end())});
    }
    if (r.remaining() != 48) return std::nullopt;
    if (!r.skip(40)) return std::nullopt;
    const auto expiry = r.u64le();
    if (!expiry) return std::nullopt;
    rec.expiry = *expiry;
    return rec;
}

const DhtItem* choose_item(std::span<const DhtItem> items) noexcept {
    const DhtItem* best = nullptr;
    for (const DhtItem& it : items) {
        if (best == nullptr || it.seq > best->seq ||
            (it.seq == best->seq &&
             std::lexicographical_compare(best->value.begin(), best->value.end(), it.value.begin(),
                                          it.value.end())))
            best = &it;
    }
    return best;
}

std::optional<SocketAddress> record_endpoint(
    const RendezvousRecord& r, std::uint64_t now,
    const std::array<std::uint8_t, 32>* account_id) noexcept {
    if (r.expiry < now) return std::nullopt;
    if (account_id != nullptr && overlay::overlay_tag(*account_id) != r.tag) return std::nullopt;
    for (const Endpoint& e : r.endpoints) {
        std::optional<SocketAddress> a;
        if (e.kind == 2 && e.data.size() == 18) {
            std::array<std::uint8_t, 16> ip;
            std::memcpy(ip.data(), e.data.data(), 16);
            a = SocketAddress::ipv6(ip, static_cast<std::uint16_t>((e.data[16] << 8) | e.data[17]));
        } else if (e.kind == 3 && e.data.size() == 6) {
            a = SocketAddress::ipv4({e.data[0], e.data[1], e.data[2], e.data[3]},
                                    static_cast<std::uint16_t>((e.data[4] << 8) | e.data[5]));
        }
        if (a && is_public_address(*a)) return a;
    }
    return std::nullopt;
}

std::array<std::uint8_t, 20> item_target(std::span<const std::uint8_t, kItemKeyLen> key,
                                         std::span<const std::uint8_t, kSaltLen> salt) noexcept {
    std::array<std::uint8_t, kItemKeyLen + kSaltLen> in;
    std::memcpy(in.data(), key.data(), kItemKeyLen);
    std::memcpy(in.data() + kItemKeyLen, salt.data(), kSaltLen);
    std::array<std::uint8_t, 20> out{};
    unsigned len = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &len, EVP_sha1(), nullptr);
    return out;
}

}  // namespace zv::rendezvous

namespace zv::rendezvous {

std::optional<std::string> resolve_items(std::span<const DhtItem> items, std::uint64_t now,
                                         const std::array<std::uint8_t, 32>* account_id) {
    const DhtItem* chosen = choose_item(items);
    if (chosen == nullptr) return std::nullopt;
    const auto record = parse_rendezvous_record(chosen->value);
    if (!record) return std::nullopt;
    const auto endpoint = record_endpoint(*record, now, account_id);
    if (!endpoint) return std::nullopt;
    return socket_address_text(*endpoint);
}

}  // namespace zv::rendezvous
