/*
 * Queue identities and the node hello.
 *
 * A queue has a random 32-byte id and two ML-DSA-65 key pairs, both derived
 * again at any time from the owner's 32-byte master secret and the queue's
 * index: the receive key signs fetches and acknowledgements, the send key
 * signs messages put into the queue. Its registration record is
 * ZV_QUEUE_REGISTRATION_LEN bytes: queue id (32) | send address (32) |
 * receive key (1952) | send key (1952, zeros for none) | owner value (u64
 * little-endian, at ZV_QUEUE_REGISTRATION_OWNER_OFFSET) | capacity (u32
 * little-endian).
 *
 * The node hello asks a node for its ML-KEM-768 key and one send address of
 * a queue it hosts (32 zero bytes for none). NOTHING IN THE HELLO PROVES
 * THAT THE KEY BELONGS TO THE NODE AT THAT ADDRESS: anyone on the path can
 * answer with a key of its own. Take postman keys from a trusted record and
 * use the hello only to learn what such a record is missing, or check the
 * key it returns against one you already trust.
 *
 * Results: 0 or -1; zv_muq_queue_serialize a length or 0. Secret keys exist
 * outside the caller's buffers only in locked memory, wiped before return.
 */
#ifndef ZAVRONA_QUEUE_H
#define ZAVRONA_QUEUE_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>

#define ZV_QUEUE_ID_LEN 32
#define ZV_QUEUE_MASTER_LEN 32
#define ZV_QUEUE_PUBLIC_KEY_LEN 1952
#define ZV_QUEUE_SECRET_KEY_LEN 4032
#define ZV_QUEUE_SEND_ADDRESS_LEN 32
#define ZV_QUEUE_POSTMAN_KEY_LEN 1184
#define ZV_QUEUE_REGISTRATION_LEN 3980
#define ZV_QUEUE_REGISTRATION_SEND_KEY_OFFSET 2016
#define ZV_QUEUE_REGISTRATION_OWNER_OFFSET 3968

ZV_BEGIN_DECLS

/* 32 bytes from the operating system's generator; -1 when it fails. */
ZV_EXPORT int32_t zv_muq_gen_queue_id(uint8_t out[ZV_QUEUE_ID_LEN]) ZV_NOEXCEPT;

/* The queue's two key pairs: the same master and index always give the same
 * four keys. Nothing is written on failure. */
ZV_EXPORT int32_t
zv_muq_derive_queue_keys(const uint8_t master[ZV_QUEUE_MASTER_LEN], uint64_t index,
                         uint8_t receive_public_out[ZV_QUEUE_PUBLIC_KEY_LEN],
                         uint8_t receive_secret_out[ZV_QUEUE_SECRET_KEY_LEN],
                         uint8_t send_public_out[ZV_QUEUE_PUBLIC_KEY_LEN],
                         uint8_t send_secret_out[ZV_QUEUE_SECRET_KEY_LEN]) ZV_NOEXCEPT;

/* Writes the registration (send_key may be NULL) and returns its length, or
 * 0 for a NULL argument or out_cap below ZV_QUEUE_REGISTRATION_LEN. No field
 * is checked here; postmans refuse a bad registration later. */
ZV_EXPORT size_t zv_muq_queue_serialize(const uint8_t queue_id[ZV_QUEUE_ID_LEN],
                                        const uint8_t send_address[ZV_QUEUE_SEND_ADDRESS_LEN],
                                        const uint8_t receive_key[ZV_QUEUE_PUBLIC_KEY_LEN],
                                        const uint8_t* send_key, uint64_t owner_value,
                                        uint32_t capacity, uint8_t* out,
                                        size_t out_cap) ZV_NOEXCEPT;

/* Asks the node at addr ("a.b.c.d:port" or "[v6]:port") over TLS 1.3;
 * blocks until the answer or the request time limit. See the warning above. */
ZV_EXPORT int32_t zv_node_hello(const char* addr, uint8_t postman_key_out[ZV_QUEUE_POSTMAN_KEY_LEN],
                                uint8_t send_address_out[ZV_QUEUE_SEND_ADDRESS_LEN]) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
