#pragma once

// The fixed values of the end-to-end protocol. Every party must use exactly
// these bytes and sizes; a known-answer test pins them so they cannot drift.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/bytes.h"
#include "core/zv-pq/pq_sizes.h"

namespace zv::e2e {

// Labels. Labelled bytes (label || 0x00 || parts) are built by the byte
// writer; the HKDF infos are the bare label.
inline constexpr Label kTranscriptLabel{"zv-pqxdh-v1"};
inline constexpr Label kHandshakeRootInfo{"zv-pqxdh-root"};
inline constexpr Label kHandshakeSigLabel{"zv-pqxdh-sig"};
inline constexpr Label kHandshakeConfirmLabel{"zv-pqxdh-confirm"};
inline constexpr Label kRatchetMessageInfo{"zv-ratchet-msg"};
inline constexpr Label kRatchetRootInfo{"zv-ratchet-rk"};
inline constexpr Label kPartyCodeLabel{"zv-safety"};
inline constexpr Label kCallInfo{"zv-call"};
inline constexpr Label kCallFrameInfo{"zv-call-sframe"};
inline constexpr Label kAccountLabel{"zv-account"};
inline constexpr std::uint8_t kAccountKeyPrefix[2] = {0x01, 0x00};

// Post-quantum sizes, as the post-quantum layer fixes them.
inline constexpr std::size_t kMldsaSeedLen = zv::kMldsaSeedLen;
inline constexpr std::size_t kMldsaPublicLen = zv::kMldsaPublicKeyLen;
inline constexpr std::size_t kMldsaSignatureLen = zv::kMldsaSignatureLen;
inline constexpr std::size_t kMlkemSeedLen = zv::kMlkemSeedLen;
inline constexpr std::size_t kMlkemPublicLen = zv::kMlkemPublicKeyLen;
inline constexpr std::size_t kMlkemPrivateLen = zv::kMlkemSecretKeyLen;
inline constexpr std::size_t kMlkemCiphertextLen = zv::kMlkemCiphertextLen;
inline constexpr std::size_t kSharedSecretLen = zv::kMlkemSharedSecretLen;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kAccountIdLen = 32;
inline constexpr std::size_t kSessionIdLen = 32;

// KEM box: ciphertext || AEAD output.
inline constexpr std::size_t kKemBoxOverhead = kMlkemCiphertextLen + 16;

// Handshake message.
inline constexpr std::uint8_t kHandshakeVersion = 1;
inline constexpr std::size_t kHandshakeFlagOffset = 3149;
inline constexpr std::size_t kHandshakeMinHeader = 3150;
inline constexpr std::size_t kHandshakeLen = 8667;
inline constexpr std::size_t kHandshakeLenOneTime = 9759;
inline constexpr std::size_t kTranscriptLen = 5817;
inline constexpr std::size_t kTranscriptLenOneTime = 8093;
inline constexpr std::size_t kSignedTextLen = kHandshakeSigLabel.labelled_size(32);
inline constexpr std::size_t kConfirmTextLen = kHandshakeConfirmLabel.labelled_size(32);
inline constexpr std::size_t kTagLen = 32;

// Ratchet message.
inline constexpr std::size_t kRatchetHeaderNoKem = kMlkemPublicLen + 1;
inline constexpr std::size_t kRatchetHeaderKem = kRatchetHeaderNoKem + kMlkemCiphertextLen;
inline constexpr std::size_t kRatchetFixedTail = 12;  // pn, num, clen
inline constexpr std::size_t kRatchetAdLen = kSessionIdLen + 4 + 4 + kMlkemPublicLen;
inline constexpr std::size_t kMaxPlaintext = 1048576;
inline constexpr std::size_t kMaxPadded = kMaxPlaintext + 1;
inline constexpr std::size_t kMaxSealed = kMaxPadded + 16;
inline constexpr std::size_t kMinPadded = 256;
inline constexpr std::uint8_t kPadMarker = 0x80;
inline constexpr std::uint32_t kInvalidMessageNumber = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxGap = 1000;
inline constexpr std::size_t kMaxSkippedKeys = 2000;
inline constexpr std::size_t kMessageKeyLen = 44;  // AEAD key || nonce

// Session record.
inline constexpr std::size_t kSkippedEntryLen = kMlkemPublicLen + 4 + 32;
inline constexpr std::size_t kRecordFixedLen = 32 + 32 + kMlkemPublicLen + 4 + kMlkemPrivateLen;
inline constexpr std::size_t kRecordMinLen = kRecordFixedLen + 4 + 12 + 1 + 4;
inline constexpr std::size_t kRecordMaxLen = kRecordMinLen + kMlkemPublicLen + 32 +
                                             kMlkemCiphertextLen + 32 +
                                             kMaxSkippedKeys * kSkippedEntryLen;

// Safety numbers and call keys.
inline constexpr std::size_t kPartyCodeDigits = 30;
inline constexpr std::size_t kSafetyNumberDigits = 60;
inline constexpr unsigned kPartyCodeHashes = 5200;
inline constexpr std::size_t kCallKeysLen = 64;

static_assert(kRecordFixedLen == 3652 && kRecordMinLen == 3673 && kRecordMaxLen == 2446009);
static_assert(kRatchetAdLen == 1224 && kSkippedEntryLen == 1220 && kMaxSealed == 1048593);
static_assert(kSignedTextLen == 45 && kConfirmTextLen == 49);

}  // namespace zv::e2e
