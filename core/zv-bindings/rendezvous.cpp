// Exports of the rendezvous lookup.
#include <zavrona/rendezvous.h>

#include <cstring>

#include "core/zv-rendezvous/dht_node.h"

static_assert(ZV_RVDHT_KEY_LEN == zv::rendezvous::kItemKeyLen);
static_assert(ZV_RVDHT_SALT_LEN == zv::rendezvous::kSaltLen);
static_assert(ZV_RVDHT_RECORD_MIN == zv::rendezvous::kRecordMin);

struct RendezvousDht {
    std::unique_ptr<zv::rendezvous::DhtNode> node;
};

extern "C" {

RendezvousDht* zv_rvdht_client(void) noexcept {
    auto node = zv::rendezvous::DhtNode::start(zv::rendezvous::DhtSettings::from_environment());
    if (!node) return nullptr;
    return new RendezvousDht{std::move(node)};
}

void zv_rvdht_free(RendezvousDht* dht) noexcept {
    delete dht;
}

size_t zv_rvdht_resolve(RendezvousDht* dht, const uint8_t* key, const uint8_t* salt,
                        const uint8_t* account_id, uint64_t now, char* out,
                        size_t out_cap) noexcept {
    if (dht == nullptr || key == nullptr || salt == nullptr || out == nullptr) return 0;
    std::array<std::uint8_t, ZV_RVDHT_ACCOUNT_LEN> account;
    if (account_id != nullptr) std::memcpy(account.data(), account_id, account.size());
    const auto items = dht->node->get_items(
        std::span<const std::uint8_t, ZV_RVDHT_KEY_LEN>(key, ZV_RVDHT_KEY_LEN),
        std::span<const std::uint8_t, ZV_RVDHT_SALT_LEN>(salt, ZV_RVDHT_SALT_LEN));
    const auto text =
        zv::rendezvous::resolve_items(items, now, account_id != nullptr ? &account : nullptr);
    if (!text || out == nullptr || out_cap < text->size()) return 0;
    std::memcpy(out, text->data(), text->size());
    return text->size();
}

}  // extern "C"
