#pragma once

// One postman's queues: registrations, stored messages and the one-time
// nonces that freshen the owner's requests. In memory only. Not thread-safe:
// the postman holds the host's mutex around every call.

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

#include "muq.h"

namespace zv::overlay {

// Bounds on what unauthenticated peers can make a postman hold.
struct QueueHostLimits {
    std::uint32_t registrations_per_minute = 1024;  // shared by every client of the postman
    // Registrations are never removed and cost about 4.7 KB each: past this a
    // new queue id is refused (about 310 MB at most), a known one re-registers.
    std::size_t max_registrations = 65'536;
    // Send addresses a re-registration may add beyond one per queue.
    std::size_t max_extra_send_addresses = 65'536;
    std::size_t nonces_per_queue = 64;
    std::size_t nonce_queue_ids = 65'536;  // the least recently used nonce set evicted beyond this
    std::uint32_t max_lifetime_minutes = 10'080;   // one week; longer lifetimes are clamped
    std::uint64_t max_total_bytes = 256ull << 20;  // all stored messages of the postman
    std::uint64_t max_queue_bytes = 32ull << 20;   // one queue's stored messages
};

// What one stored message costs against the byte caps besides its payload,
// so that empty messages cannot be stored without bound either.
constexpr std::uint64_t kStoredMessageCost = 64;

enum class StoreResult : std::uint8_t {
    NoQueue = 0,
    BadSignature = 1,
    Full = 2,
    TooLarge = 3,
    Stored = 4
};

// Whole minutes since the Unix epoch; 0 before it.
std::uint64_t minutes_since_epoch() noexcept;

struct Id32Hash {
    std::size_t operator()(const Id32& id) const noexcept;
};
struct Id16Hash {
    std::size_t operator()(const Id16& id) const noexcept;
};

class QueueHost {
  public:
    explicit QueueHost(QueueHostLimits limits = {});

    bool register_queue(const QueueRegistration& registration, std::uint64_t minute);
    // Absent only when the system generator fails.
    std::optional<Id16> issue_nonce(const Id32& queue_id);
    // The queue's messages in stored order (as many as one list of at most
    // max_list_bytes carries), or absent for an unknown queue, a bad
    // signature or an unknown nonce.
    std::optional<std::vector<QueueMessage>> check_subscribe(
        const Id32& queue_id, const Id16& nonce, const MldsaSignature& signature,
        std::size_t max_list_bytes = kFrameMax);
    // Drops the messages the queue's latest accepted subscription returned;
    // messages stored after it stay.
    bool ack(const Id32& queue_id, const Id16& nonce, const MldsaSignature& signature);
    StoreResult store(const QueueEnvelope& envelope, std::uint64_t minute);
    void purge_expired(std::uint64_t minute);
    std::optional<Id32> first_send_address() const;

    std::size_t nonce_set_count() const noexcept { return nonce_sets_.size(); }
    std::size_t registration_count() const noexcept { return registrations_.size(); }
    std::uint64_t stored_bytes() const noexcept { return total_bytes_; }
    std::size_t stored_count(const Id32& queue_id) const;
    // The expiry minute of each stored message of the queue, in order.
    std::vector<std::uint64_t> expiries(const Id32& queue_id) const;

  private:
    struct Stored {
        QueueMessage message;
        std::uint64_t expiry = 0;
        std::uint64_t sequence = 0;
    };
    struct StoredList {
        std::list<Stored> messages;
        std::uint64_t bytes = 0;
        std::optional<std::uint64_t> delivered_through;  // last sequence a subscription returned
    };
    struct NonceSet {
        std::vector<Id16> nonces;
        std::list<Id32>::iterator age;
    };

    // Verifies the owner's signature, then consumes the nonce.
    bool check_owner_request(const Id32& queue_id, const Id16& nonce,
                             const MldsaSignature& signature);
    void drop(StoredList& list, std::list<Stored>::iterator it);

    QueueHostLimits limits_;
    std::unordered_map<Id32, QueueRegistration, Id32Hash> registrations_;
    std::unordered_map<Id32, Id32, Id32Hash> send_index_;
    std::unordered_map<Id32, StoredList, Id32Hash> stored_;
    std::unordered_map<Id32, NonceSet, Id32Hash> nonce_sets_;
    std::list<Id32> nonce_age_;  // least recently used nonce set first
    std::uint64_t window_minute_ = 0;
    std::uint32_t window_count_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t next_sequence_ = 0;
};

}  // namespace zv::overlay
