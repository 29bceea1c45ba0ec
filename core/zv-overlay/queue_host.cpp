#include "queue_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-pq/openssl_layer.h"

namespace zv::overlay {
namespace {

// Keys of the maps are chosen by peers, so their hash is keyed by a secret of
// the process: nobody can aim many ids at one bucket.
std::uint64_t process_hash_key() noexcept {
    static const std::uint64_t key = [] {
        std::uint64_t k = 0x9e3779b97f4a7c15ull;
        std::array<std::uint8_t, 8> b{};
        if (entropy::os_random(b)) std::memcpy(&k, b.data(), sizeof k);
        return k | 1;
    }();
    return key;
}

std::size_t keyed_hash(ByteView bytes) noexcept {
    std::uint64_t h = process_hash_key();
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
        h ^= w;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 32;
        h *= process_hash_key();
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

std::uint64_t message_cost(const QueueMessage& m) noexcept {
    return m.payload.size() + kStoredMessageCost;
}

}  // namespace

std::size_t Id32Hash::operator()(const Id32& id) const noexcept {
    return keyed_hash(id);
}
std::size_t Id16Hash::operator()(const Id16& id) const noexcept {
    return keyed_hash(id);
}

std::uint64_t minutes_since_epoch() noexcept {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s) / 60;
}

QueueHost::QueueHost(QueueHostLimits limits) : limits_(limits) {}

bool QueueHost::register_queue(const QueueRegistration& g, std::uint64_t minute) {
    if (minute == window_minute_) {
        if (window_count_ >= limits_.registrations_per_minute) return false;
    } else {
        window_minute_ = minute;
        window_count_ = 0;
    }
    const auto known = registrations_.find(g.queue_id);
    if (known != registrations_.end() && known->second.receive_key != g.receive_key) return false;
    if (known == registrations_.end() && registrations_.size() >= limits_.max_registrations)
        return false;
    // A send address leads to one queue for the postman's life: naming another
    // queue's address would take over its mail.
    const auto owner = send_index_.find(g.send_address);
    if (owner != send_index_.end() && owner->second != g.queue_id) return false;
    if (owner == send_index_.end() && known != registrations_.end() &&
        send_index_.size() >= registrations_.size() + limits_.max_extra_send_addresses)
        return false;
    ++window_count_;
    send_index_[g.send_address] = g.queue_id;
    registrations_[g.queue_id] = g;
    return true;
}

std::optional<Id16> QueueHost::issue_nonce(const Id32& queue_id) {
    Id16 nonce;
    if (!entropy::os_random(nonce)) return std::nullopt;
    auto it = nonce_sets_.find(queue_id);
    if (it == nonce_sets_.end()) {
        if (nonce_sets_.size() >= limits_.nonce_queue_ids && !nonce_age_.empty()) {
            nonce_sets_.erase(nonce_age_.front());
            nonce_age_.pop_front();
        }
        nonce_age_.push_back(queue_id);
        it = nonce_sets_.emplace(queue_id, NonceSet{{}, std::prev(nonce_age_.end())}).first;
    }
    NonceSet& set = it->second;
    // Eviction goes by last use, so a flood of new ids cannot take the set of
    // an owner between its Nonce and its Subscribe.
    nonce_age_.splice(nonce_age_.end(), nonce_age_, set.age);
    if (set.nonces.size() >= limits_.nonces_per_queue) set.nonces.clear();
    set.nonces.push_back(nonce);
    return nonce;
}

bool QueueHost::check_owner_request(const Id32& queue_id, const Id16& nonce,
                                    const MldsaSignature& signature) {
    const auto reg = registrations_.find(queue_id);
    if (reg == registrations_.end()) return false;
    const auto text = subscribe_text(queue_id, nonce);
    if (pq::verify_mldsa(reg->second.receive_key, text, signature) != pq::kOk) return false;
    const auto set = nonce_sets_.find(queue_id);
    if (set == nonce_sets_.end()) return false;
    auto& nonces = set->second.nonces;
    const auto n = std::find(nonces.begin(), nonces.end(), nonce);
    if (n == nonces.end()) return false;
    nonces.erase(n);
    return true;
}

std::optional<std::vector<QueueMessage>> QueueHost::check_subscribe(const Id32& queue_id,
                                                                    const Id16& nonce,
                                                                    const MldsaSignature& signature,
                                                                    std::size_t max_list_bytes) {
    if (!check_owner_request(queue_id, nonce, signature)) return std::nullopt;
    std::vector<QueueMessage> out;
    const auto it = stored_.find(queue_id);
    if (it == stored_.end()) return out;
    StoredList& list = it->second;
    // Only what one list can carry is handed out, and only that counts as delivered.
    ListBudget budget(max_list_bytes);
    for (const Stored& s : list.messages) {
        if (!budget.take(s.message.payload.size())) break;
        out.push_back(s.message);
        list.delivered_through = s.sequence;
    }
    return out;
}

bool QueueHost::ack(const Id32& queue_id, const Id16& nonce, const MldsaSignature& signature) {
    if (!check_owner_request(queue_id, nonce, signature)) return false;
    const auto it = stored_.find(queue_id);
    if (it == stored_.end()) return true;
    StoredList& list = it->second;
    if (list.delivered_through) {
        const std::uint64_t through = *list.delivered_through;
        while (!list.messages.empty() && list.messages.front().sequence <= through)
            drop(list, list.messages.begin());
        list.delivered_through.reset();
    }
    if (list.messages.empty()) stored_.erase(it);
    return true;
}

void QueueHost::drop(StoredList& list, std::list<Stored>::iterator it) {
    const std::uint64_t cost = message_cost(it->message);
    list.bytes -= cost;
    total_bytes_ -= cost;
    list.messages.erase(it);
}

StoreResult QueueHost::store(const QueueEnvelope& e, std::uint64_t minute) {
    const auto idx = send_index_.find(e.send_address);
    if (idx == send_index_.end()) return StoreResult::NoQueue;
    const auto reg = registrations_.find(idx->second);
    if (reg == registrations_.end()) return StoreResult::NoQueue;
    if (reg->second.send_key && !queue_send_check(*reg->second.send_key, e))
        return StoreResult::BadSignature;
    if (e.payload.size() > kMaxPayload) return StoreResult::TooLarge;
    const std::uint64_t cost = e.payload.size() + kStoredMessageCost;
    auto found = stored_.find(idx->second);
    const std::size_t held = found == stored_.end() ? 0 : found->second.messages.size();
    const std::uint64_t queue_bytes = found == stored_.end() ? 0 : found->second.bytes;
    if (held >= reg->second.capacity) return StoreResult::Full;
    if (cost > limits_.max_queue_bytes - std::min(queue_bytes, limits_.max_queue_bytes) ||
        cost > limits_.max_total_bytes - std::min(total_bytes_, limits_.max_total_bytes))
        return StoreResult::Full;
    StoredList& list = found == stored_.end() ? stored_[idx->second] : found->second;
    Stored s;
    s.message.message_id = e.message_id;
    s.message.shard_index = e.shard_index;
    s.message.shard_count = e.shard_count;
    s.message.payload = e.payload;
    s.expiry = minute + std::min(e.lifetime_minutes, limits_.max_lifetime_minutes);
    s.sequence = next_sequence_++;
    list.messages.push_back(std::move(s));
    list.bytes += cost;
    total_bytes_ += cost;
    return StoreResult::Stored;
}

void QueueHost::purge_expired(std::uint64_t minute) {
    for (auto it = stored_.begin(); it != stored_.end();) {
        StoredList& list = it->second;
        for (auto m = list.messages.begin(); m != list.messages.end();) {
            const auto next = std::next(m);
            if (m->expiry < minute) drop(list, m);
            m = next;
        }
        it = list.messages.empty() ? stored_.erase(it) : std::next(it);
    }
}

std::optional<Id32> QueueHost::first_send_address() const {
    if (send_index_.empty()) return std::nullopt;
    return send_index_.begin()->first;
}

std::size_t QueueHost::stored_count(const Id32& queue_id) const {
    const auto it = stored_.find(queue_id);
    return it == stored_.end() ? 0 : it->second.messages.size();
}

std::vector<std::uint64_t> QueueHost::expiries(const Id32& queue_id) const {
    std::vector<std::uint64_t> out;
    const auto it = stored_.find(queue_id);
    if (it != stored_.end())
        for (const Stored& s : it->second.messages) out.push_back(s.expiry);
    return out;
}

}  // namespace zv::overlay
