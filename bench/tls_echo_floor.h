/* The floor under every postman request: a plain OpenSSL TLS 1.3 echo in C,
 * blocking sockets, one server thread per client, nothing of ours. Settings
 * as the postman's: TLS 1.3 only, a self-signed P-256 certificate, no session
 * tickets or cache, the library's default groups, any certificate accepted. */
#ifndef ZV_BENCH_TLS_ECHO_FLOOR_H
#define ZV_BENCH_TLS_ECHO_FLOOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ssl_ctx_st SSL_CTX;

/* Listens on 127.0.0.1 with `threads` threads, each accepting and echoing one
 * frame (4-byte big-endian length, then the payload) per connection. Returns
 * the port, 0 on failure; runs until the process ends. */
uint16_t tls_echo_floor_start(int threads);

/* A client context with the postman client's settings; NULL on failure. */
SSL_CTX* tls_echo_floor_client(void);

/* One connection: connect, handshake, one frame out, its echo back, close.
 * 1 when the echo came back whole and equal in length. */
int tls_echo_floor_once(SSL_CTX* ctx, uint16_t port, const uint8_t* frame, size_t len,
                        uint8_t* reply);

#ifdef __cplusplus
}
#endif

#endif
