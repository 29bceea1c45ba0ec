#pragma once

// The session state that the caller stores between calls, and its strict,
// canonical serialised form: a byte string reads only if writing the state
// back gives exactly those bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "constants.h"
#include "core/common/bytes.h"
#include "core/common/secret_buffer.h"
#include "core/common/secure_bytes.h"

namespace zv::e2e {

using RatchetPublic = std::array<std::uint8_t, kMlkemPublicLen>;
using KemCiphertext = std::array<std::uint8_t, kMlkemCiphertextLen>;

struct SkippedKey {
    RatchetPublic ratchet_public;
    std::uint32_t number = 0;
    Secret<32> seed;
};

// Secrets wipe themselves: the private key sits in locked memory, the 32-byte
// keys and the kept seeds in wiping holders, so dropping a state wipes it.
struct SessionState {
    std::array<std::uint8_t, kSessionIdLen> session_id{};
    Secret<32> root_key;
    RatchetPublic own_ratchet_public{};
    SecretBuffer own_ratchet_private{kMlkemPrivateLen};
    std::optional<RatchetPublic> remote_ratchet_public;
    std::optional<Secret<32>> sending_chain_key;
    std::optional<KemCiphertext> pending_kem_ciphertext;
    std::optional<Secret<32>> receiving_chain_key;
    std::uint32_t send_count = 0;
    std::uint32_t receive_count = 0;
    std::uint32_t previous_send_count = 0;
    bool ratchet_due = false;
    std::vector<SkippedKey> skipped_keys;  // oldest first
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

RecordRead session_read(ByteView record);

// Removes and returns entry `index`; later entries keep their order.
SkippedKey skipped_key_take(std::vector<SkippedKey>& list, std::size_t index) noexcept;

// Appends kept keys in order and then drops the oldest beyond the cap.
void skipped_keys_append(std::vector<SkippedKey>& list, std::vector<SkippedKey>&& fresh);

}  // namespace zv::e2e
