/*
 * A three-message post-quantum handshake (ML-KEM-768 secrets, ML-DSA-65
 * identities, SHA-256 derivations). No transport: the caller carries the
 * messages over any channel. The core keeps no state between calls: each
 * step hands out an opaque state that the next step takes back.
 *
 *   initiator                                   responder
 *   zv_noise_initiator_msg1  -- message 1 -->   zv_noise_responder_msg1
 *   zv_noise_initiator_msg2  <-- message 2 --
 *   zv_noise_initiator_msg3  -- message 3 -->   zv_noise_responder_msg3
 *
 * Both sides end with k_i2r (initiator to responder), k_r2i and the handshake
 * hash h, in that order. Messages carry no version, tag or length: a message
 * buffer holds exactly its ZV_NOISE_MSGn_LEN bytes.
 *
 * WHAT THE CALLER MUST CHECK. The handshake authenticates the responder's
 * static ML-KEM key (the initiator must know it beforehand) and proves that
 * each side holds the ML-DSA key it sent, but it does not say whose keys
 * those are: the initiator accepts any responder signing key whose signature
 * verifies, and the responder any initiator signing key. Neither key is
 * returned. The caller must pin the identities it expects: the responder's
 * static ML-KEM key (from a trusted record), and, out of band or through a
 * signed binding, the signing keys behind each peer (bytes 1088-3039 of
 * message 2, bytes 0-1951 of message 3). Without that pinning a handshake
 * with anyone who knows the responder's public key succeeds.
 *
 * Results: ZV_OK; ZV_ERR_ARG for a NULL argument or a NULL state behind a
 * state argument (nothing consumed or written); ZV_ERR_KEYGEN when a local
 * step fails (key derivation, random bytes, encapsulation, signing);
 * ZV_ERR_VERIFY when the peer's data does not check (decapsulation or a
 * signature). A state passed to steps 3, 4 or 5 belongs to the call from the
 * moment it passes the NULL checks, whatever the outcome: the caller's
 * pointer is set to NULL. Outputs are written only on success. Every secret
 * is wiped before its memory is released. Different handshakes may run on
 * any threads at once; one state must never be passed to two calls at once.
 */
#ifndef ZAVRONA_NOISE_H
#define ZAVRONA_NOISE_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_NOISE_MSG1_LEN 2272
#define ZV_NOISE_MSG2_LEN 6349
#define ZV_NOISE_MSG3_LEN 5261
#define ZV_NOISE_KEY_LEN 32
#define ZV_NOISE_KEM_PUBLIC_LEN 1184
#define ZV_NOISE_KEM_SECRET_LEN 2400
#define ZV_NOISE_SIGNING_SEED_LEN 32
/* Where the peers' signing keys sit, for pinning them. */
#define ZV_NOISE_MSG2_RESPONDER_KEY_OFFSET 1088
#define ZV_NOISE_MSG3_INITIATOR_KEY_OFFSET 0
#define ZV_NOISE_SIGNING_KEY_LEN 1952

ZV_BEGIN_DECLS

typedef struct NoiseInitiatorState1 NoiseInitiatorState1;
typedef struct NoiseInitiatorState2 NoiseInitiatorState2;
typedef struct NoiseResponderState NoiseResponderState;

ZV_EXPORT int32_t zv_noise_initiator_msg1(
    const uint8_t responder_static_public[ZV_NOISE_KEM_PUBLIC_LEN],
    const uint8_t signing_seed[ZV_NOISE_SIGNING_SEED_LEN], uint8_t msg1_out[ZV_NOISE_MSG1_LEN],
    NoiseInitiatorState1** state_out) ZV_NOEXCEPT;
ZV_EXPORT int32_t zv_noise_responder_msg1(const uint8_t static_secret[ZV_NOISE_KEM_SECRET_LEN],
                                          const uint8_t signing_seed[ZV_NOISE_SIGNING_SEED_LEN],
                                          const uint8_t msg1[ZV_NOISE_MSG1_LEN],
                                          uint8_t msg2_out[ZV_NOISE_MSG2_LEN],
                                          NoiseResponderState** state_out) ZV_NOEXCEPT;
ZV_EXPORT ZV_MUST_CHECK int32_t
zv_noise_initiator_msg2(NoiseInitiatorState1** state, const uint8_t msg2[ZV_NOISE_MSG2_LEN],
                        NoiseInitiatorState2** state_out) ZV_NOEXCEPT;
ZV_EXPORT int32_t zv_noise_initiator_msg3(NoiseInitiatorState2** state,
                                          uint8_t msg3_out[ZV_NOISE_MSG3_LEN],
                                          uint8_t k_i2r[ZV_NOISE_KEY_LEN],
                                          uint8_t k_r2i[ZV_NOISE_KEY_LEN],
                                          uint8_t h[ZV_NOISE_KEY_LEN]) ZV_NOEXCEPT;
ZV_EXPORT ZV_MUST_CHECK int32_t zv_noise_responder_msg3(NoiseResponderState** state,
                                                        const uint8_t msg3[ZV_NOISE_MSG3_LEN],
                                                        uint8_t k_i2r[ZV_NOISE_KEY_LEN],
                                                        uint8_t k_r2i[ZV_NOISE_KEY_LEN],
                                                        uint8_t h[ZV_NOISE_KEY_LEN]) ZV_NOEXCEPT;

/* Release a state given up half-way, wiping its secrets; NULL does nothing. */
ZV_EXPORT void zv_noise_state_free_initiator1(NoiseInitiatorState1* state) ZV_NOEXCEPT;
ZV_EXPORT void zv_noise_state_free_initiator2(NoiseInitiatorState2* state) ZV_NOEXCEPT;
ZV_EXPORT void zv_noise_state_free_responder(NoiseResponderState* state) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
