// The three-message post-quantum handshake: ML-KEM-768 for the secrets,
// ML-DSA-65 for the identities, SHA-256 for every derivation. No transport:
// the caller carries the messages; each step consumes the state it is given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/common/secret_buffer.h"
#include "core/common/secure_bytes.h"
#include "core/zv-pq/pq_sizes.h"

namespace zv::overlay::noise {

inline constexpr std::size_t kMsg1Len = kMlkemPublicKeyLen + kMlkemCiphertextLen;  // 2272
inline constexpr std::size_t kMsg2Len =
    kMlkemCiphertextLen + kMldsaPublicKeyLen + kMldsaSignatureLen;                // 6349
inline constexpr std::size_t kMsg3Len = kMldsaPublicKeyLen + kMldsaSignatureLen;  // 5261
inline constexpr std::size_t kKeyLen = 32;

enum class Status { Ok, LocalCrypto, PeerData };

// The key block k_i2r || k_r2i || h, wiped with the 96-byte wipe.
class KeyBlock {
  public:
    KeyBlock() noexcept { bytes_.fill(0); }
    KeyBlock(const KeyBlock&) = delete;
    KeyBlock& operator=(const KeyBlock&) = delete;
    ~KeyBlock();
    std::span<std::uint8_t, 32> i2r() noexcept {
        return std::span<std::uint8_t, 96>(bytes_).first<32>();
    }
    std::span<std::uint8_t, 32> r2i() noexcept {
        return std::span<std::uint8_t, 96>(bytes_).subspan<32, 32>();
    }
    std::span<std::uint8_t, 32> h() noexcept {
        return std::span<std::uint8_t, 96>(bytes_).last<32>();
    }

  private:
    std::array<std::uint8_t, 96> bytes_;
};

struct InitiatorState1 {
    SecretBuffer ephemeral_secret;  // ML-KEM, locked
    SecretBuffer signing_secret;    // ML-DSA, locked
    std::array<std::uint8_t, kMlkemPublicKeyLen> e_pk;
    std::array<std::uint8_t, kMlkemCiphertextLen> ct1;
    Secret<32> ss1;
    std::array<std::uint8_t, kMldsaPublicKeyLen> pk_i;
};

struct InitiatorState2 {
    std::vector<std::uint8_t> transcript;  // T_r
    SecretBuffer signing_secret;
    KeyBlock keys;
    std::array<std::uint8_t, kMldsaPublicKeyLen> pk_i;
};

struct ResponderState {
    std::vector<std::uint8_t> transcript;  // T_r
    KeyBlock keys;
};

struct Keys {
    Secret<32> i2r, r2i, h;
};

// Step 1: message 1 and the initiator's first state.
Status initiator_msg1(std::span<const std::uint8_t, kMlkemPublicKeyLen> responder_static,
                      std::span<const std::uint8_t, kMldsaSeedLen> signing_seed,
                      std::span<std::uint8_t, kMsg1Len> msg1,
                      std::unique_ptr<InitiatorState1>& state);
// Step 2: message 2 and the responder's state.
Status responder_msg1(std::span<const std::uint8_t, kMlkemSecretKeyLen> static_secret,
                      std::span<const std::uint8_t, kMldsaSeedLen> signing_seed,
                      std::span<const std::uint8_t, kMsg1Len> msg1,
                      std::span<std::uint8_t, kMsg2Len> msg2,
                      std::unique_ptr<ResponderState>& state);
// Step 3: checks message 2; consumes the first state.
Status initiator_msg2(std::unique_ptr<InitiatorState1> state1,
                      std::span<const std::uint8_t, kMsg2Len> msg2,
                      std::unique_ptr<InitiatorState2>& state2);
// Step 4: message 3 and the keys; consumes the second state.
Status initiator_msg3(std::unique_ptr<InitiatorState2> state2,
                      std::span<std::uint8_t, kMsg3Len> msg3, Keys& keys);
// Step 5: checks message 3 and gives the keys; consumes the state.
Status responder_msg3(std::unique_ptr<ResponderState> state,
                      std::span<const std::uint8_t, kMsg3Len> msg3, Keys& keys);

}  // namespace zv::overlay::noise
