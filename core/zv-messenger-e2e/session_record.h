#pragma once

// The session state that the caller stores between calls, and its strict,
// canonical serialised form: a byte string reads only if writing the state
// back gives exactly those bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/fatal.h"
#include "common/secret_buffer.h"
#include "common/secure_bytes.h"
#include "zv-messenger-e2e/constants.h"

namespace zv::e2e {

using RatchetPublic = std::array<std::uint8_t, kMlkemPublicLen>;
using KemCiphertext = std::array<std::uint8_t, kMlkemCiphertextLen>;

struct SkippedKey {
    RatchetPublic ratchet_public;
    std::uint32_t number = 0;
    Secret<32> seed;
};

// Secrets wipe themselves: the 32-byte keys and the kept seeds sit in wiping
// holders, so dropping a state wipes them.
//
// The own ratchet private key is either held in locked memory (a key the core
// made or took) or borrowed in place from the bytes it was read from: a call
// that only passes the key on from one record to the next then makes no
// further copy of it. A state read from a record must not outlive that record.
struct SessionState {
    std::array<std::uint8_t, kSessionIdLen> session_id{};
    Secret<32> root_key;
    RatchetPublic own_ratchet_public{};
    SecretBuffer own_private_held;
    const std::uint8_t* own_private_borrowed = nullptr;
    std::optional<RatchetPublic> remote_ratchet_public;
    std::optional<Secret<32>> sending_chain_key;
    std::optional<KemCiphertext> pending_kem_ciphertext;
    std::optional<Secret<32>> receiving_chain_key;
    std::uint32_t send_count = 0;
    std::uint32_t receive_count = 0;
    std::uint32_t previous_send_count = 0;
    bool ratchet_due = false;
    std::vector<SkippedKey> skipped_keys;  // oldest first

    std::span<const std::uint8_t, kMlkemPrivateLen> own_ratchet_private() const noexcept {
        const std::uint8_t* p = own_private_held.empty() ? own_private_borrowed : own_private_held.data();
        if (p == nullptr) fatal("session state without a ratchet private key");
        return std::span<const std::uint8_t, kMlkemPrivateLen>(p, kMlkemPrivateLen);
    }
    // Takes a locked key; a key held before is wiped on release.
    void hold_own_ratchet_private(SecretBuffer&& key) noexcept {
        if (key.size() != kMlkemPrivateLen) fatal("ratchet private key of the wrong size");
        own_private_held = std::move(key);
        own_private_borrowed = nullptr;
    }
    // A locked copy of the key, for decapsulation.
    SecretBuffer own_ratchet_private_copy() const {
        SecretBuffer copy(kMlkemPrivateLen);
        std::memcpy(copy.data(), own_ratchet_private().data(), kMlkemPrivateLen);
        return copy;
    }
};

enum class RecordError { Malformed, TooManyEntries };

struct RecordRead {
    std::optional<SessionState> state;
    RecordError error = RecordError::Malformed;
    explicit operator bool() const noexcept { return state.has_value(); }
};

// The exact length session_write_into needs, known before any byte is written.
std::size_t session_record_size(const SessionState& s) noexcept;

// Writes the record into `out`, which must be exactly session_record_size bytes.
void session_write_into(const SessionState& s, std::span<std::uint8_t> out) noexcept;

SecureBytes session_write(const SessionState& s);

// The state borrows the record's private-key bytes: keep the record alive.
RecordRead session_read(ByteView record);

// Removes and returns entry `index`; later entries keep their order.
SkippedKey skipped_key_take(std::vector<SkippedKey>& list, std::size_t index) noexcept;

// Appends kept keys in order and then drops the oldest beyond the cap.
void skipped_keys_append(std::vector<SkippedKey>& list, std::vector<SkippedKey>&& fresh);

}  // namespace zv::e2e
