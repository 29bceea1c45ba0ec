/*
 * The queue client: registers queues at postmans, puts signed messages into
 * queues, and fetches and acknowledges the messages of the caller's own
 * queues. Every request opens its own TLS 1.3 connection to the handle's
 * postman, which forwards it one hop to the postman that the route key names
 * (it may be itself); requests are sealed to that postman's ML-KEM-768 key
 * and signed with the queue's ML-DSA-65 keys. Each call blocks its thread
 * until the answer or the request's 30-second limit; it runs on the core's
 * process runtime and must not be called from inside another core callback.
 *
 * Results: 0 when the postman answered yes and -1 for every failure, refusal
 * included; zv_client_recv returns a length, 0 for none. No failure says why.
 * Secret keys are copied into locked memory for the call and wiped after it.
 * The caller owns every buffer; nothing is kept after a call returns.
 *
 * Keep in mind:
 *  - A relayed send or registration answers what the hosting postman
 *    answered; a refusal there is -1 here.
 *  - Fetched messages wait in the handle, kept apart per (route key, queue
 *    id); zv_client_recv hands them out one at a time before it fetches again.
 *    A fetch does not remove messages at the postman: zv_client_ack does, and
 *    it drops only what the queue's latest fetch returned, so messages that
 *    arrived since stay for the next fetch.
 *  - A registration proves no key possession, and Subscribe and Ack sign the
 *    same text (see <zavrona/postman.h>).
 *  - One handle may be used by several threads at once, but zv_client_free
 *    must not race another call on it.
 */
#ifndef ZAVRONA_CLIENT_H
#define ZAVRONA_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <zavrona/export.h>
#include <zavrona/status.h>

#define ZV_CLIENT_ROUTE_KEY_LEN 32
#define ZV_CLIENT_POSTMAN_KEY_LEN 1184  /* ML-KEM-768 public key */
#define ZV_CLIENT_REGISTRATION_LEN 3980 /* queue registration */
#define ZV_CLIENT_QUEUE_ID_LEN 32
#define ZV_CLIENT_SEND_ADDRESS_LEN 32
#define ZV_CLIENT_SECRET_KEY_LEN 4032 /* ML-DSA-65 secret key */
#define ZV_CLIENT_PUBLIC_KEY_LEN 1952 /* ML-DSA-65 public key */
#define ZV_CLIENT_MESSAGE_ID_LEN 16
#define ZV_CLIENT_PAYLOAD_MAX 2096725  /* the largest payload one send carries */
#define ZV_CLIENT_LIFETIME_MINUTES 240 /* how long a postman keeps a sent message */

ZV_BEGIN_DECLS

typedef struct zv_client zv_client;

/*
 * A handle for the postman at addr ("a.b.c.d:port" or "[v6%scope]:port"; no
 * host names), made once a TLS 1.3 server answered there. NULL for a bad
 * address or when nothing answers. Release it with zv_client_free.
 */
ZV_EXPORT zv_client* zv_client_connect(const char* addr) ZV_NOEXCEPT;

/* Releases the handle and every message still waiting in it; NULL is ignored. */
ZV_EXPORT void zv_client_free(zv_client* client) ZV_NOEXCEPT;

/*
 * Registers a queue (registration: 3980 bytes, see ZV_CLIENT_REGISTRATION_LEN)
 * at the postman named by route_key (32 bytes) whose KEM key is postman_key
 * (1184 bytes), through the handle's postman. A registration whose queue id
 * equals its send address, or whose owner value or capacity is 0, is -1
 * without a connection.
 */
ZV_EXPORT int32_t zv_client_register(zv_client* client, const uint8_t* route_key,
                                     const uint8_t* postman_key, const uint8_t* registration,
                                     size_t registration_len) ZV_NOEXCEPT;

/* Registers a queue at the handle's postman itself, unsealed. */
ZV_EXPORT int32_t zv_client_register_direct(zv_client* client, const uint8_t* registration,
                                            size_t registration_len) ZV_NOEXCEPT;

/*
 * Sends payload (payload_len bytes, at most ZV_CLIENT_PAYLOAD_MAX; payload is
 * never NULL, even for 0 bytes) to the queue of send_address (32 bytes),
 * signed with send_secret_key (4032 bytes) under message_id (16 bytes).
 */
ZV_EXPORT int32_t zv_client_send(zv_client* client, const uint8_t* route_key,
                                 const uint8_t* postman_key, const uint8_t* send_address,
                                 const uint8_t* send_secret_key, const uint8_t* message_id,
                                 const uint8_t* payload, size_t payload_len) ZV_NOEXCEPT;

/*
 * The next message of the queue queue_id (32 bytes), fetched with a
 * subscription signed by receive_secret_key (4032 bytes) when the handle holds
 * none of that queue. Returns its length: when it is at most out_cap the
 * payload is copied to out and the message is handed over; otherwise nothing
 * is copied and the same message comes again, so call again with a larger
 * buffer. 0 for no message, an empty message or any failure.
 */
ZV_EXPORT size_t zv_client_recv(zv_client* client, const uint8_t* route_key,
                                const uint8_t* postman_key, const uint8_t* queue_id,
                                const uint8_t* receive_secret_key, uint8_t* out,
                                size_t out_cap) ZV_NOEXCEPT;

/* Acknowledges what the queue's latest fetch returned; the postman drops it. */
ZV_EXPORT int32_t zv_client_ack(zv_client* client, const uint8_t* route_key,
                                const uint8_t* postman_key, const uint8_t* queue_id,
                                const uint8_t* receive_secret_key) ZV_NOEXCEPT;

/*
 * Erasure-coded send: shard i goes into the queue of send_address at postman
 * i (route_keys: n x 32 bytes, postman_keys: n x 1184 bytes, contiguous), all
 * through the handle's own postman, one after the other. 0 when at least k
 * shards were accepted (the postman answered that it took or handed on the
 * shard), -1 otherwise (also for k = 0, k >= n, n = 0 or n > 256).
 *
 * The payload itself is coded: its L bytes are cut into k data shards of
 * s = max(1, ceil(L / k)) bytes (the last ones zero-padded) and n - k parity
 * shards (systematic Reed-Solomon over GF(2^8), polynomial 0x11d, Vandermonde
 * rows 0..n-1 times the inverse of the top k x k square). Every shard carries
 * the same message id, its index and the shard count n (256 written as 0).
 * The receiver cannot tell the padding from the payload: a caller that needs
 * the exact length carries it inside its payload. One shard must fit one
 * frame: with s above ZV_CLIENT_PAYLOAD_MAX every shard fails.
 */
#define ZV_CLIENT_ERASURE_MAX_SHARDS 256
ZV_EXPORT int32_t zv_client_send_erasure(zv_client* client, const uint8_t* route_keys,
                                         const uint8_t* postman_keys, size_t n, size_t k,
                                         const uint8_t* send_address,
                                         const uint8_t* send_secret_key, const uint8_t* message_id,
                                         const uint8_t* payload, size_t payload_len) ZV_NOEXCEPT;

/*
 * Erasure-coded receive: fetches the first message of queue_id at each of the
 * n postmans and rebuilds the message from any k shards of one message (one
 * message id and shard count n; the group with the most shards wins). The
 * message is the k data shards joined, k * s bytes: the payload followed by
 * the sender's zero padding (a payload of 5 bytes coded 2 of 3 comes back as
 * 6). Returns that length, writing the message to out only when it fits (call
 * again with a larger buffer otherwise: nothing is acknowledged, the shards
 * stay at the postmans until zv_client_ack at each of them); 0 when fewer
 * than k shards of one message came back, their lengths differ, or for any
 * other failure.
 */
ZV_EXPORT size_t zv_client_recv_erasure(zv_client* client, const uint8_t* route_keys,
                                        const uint8_t* postman_keys, size_t n, size_t k,
                                        const uint8_t* queue_id, const uint8_t* receive_secret_key,
                                        uint8_t* out, size_t out_cap) ZV_NOEXCEPT;

ZV_END_DECLS

#endif
