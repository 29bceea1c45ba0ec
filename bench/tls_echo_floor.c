#include "tls_echo_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define FRAME_MAX (64 * 1024)

static const char kName[] = "zavrona-postman";

static SSL_CTX* tls13(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx == NULL) return NULL;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        SSL_CTX_free(ctx);
        return NULL;
    }
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

static SSL_CTX* server_context(void) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* ctx = NULL;
    if (key == NULL || cert == NULL) goto out;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_set_version(cert, X509_VERSION_3);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)kName, -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, NULL, NULL, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(NULL, &v3, NID_subject_alt_name, "DNS:zavrona-postman");
    if (san == NULL) goto out;
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert, key, EVP_sha256()) <= 0) goto out;
    ctx = tls13(TLS_server_method());
    if (ctx == NULL) goto out;
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    if (SSL_CTX_set_num_tickets(ctx, 0) != 1 || SSL_CTX_use_certificate(ctx, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key) != 1) {
        SSL_CTX_free(ctx);
        ctx = NULL;
    }
out:
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

static int read_all(SSL* ssl, uint8_t* p, size_t n) {
    while (n > 0) {
        size_t got = 0;
        if (SSL_read_ex(ssl, p, n, &got) != 1) return 0;
        p += got;
        n -= got;
    }
    return 1;
}

/* The frame's length, its payload after it in `buf`; 0 on failure. */
static size_t read_frame(SSL* ssl, uint8_t* buf) {
    if (!read_all(ssl, buf, 4)) return 0;
    const size_t len =
        ((size_t)buf[0] << 24) | ((size_t)buf[1] << 16) | ((size_t)buf[2] << 8) | buf[3];
    if (len > FRAME_MAX - 4 || !read_all(ssl, buf + 4, len)) return 0;
    return len;
}

struct server {
    int listener;
    SSL_CTX* ctx;
};

static void* serve(void* arg) {
    const struct server* s = arg;
    uint8_t* buf = malloc(FRAME_MAX);
    const int one = 1;
    for (;;) {
        const int fd = accept(s->listener, NULL, NULL);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = SSL_new(s->ctx);
        if (ssl != NULL && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
            const size_t len = read_frame(ssl, buf);
            size_t put = 0;
            if (len > 0) SSL_write_ex(ssl, buf, len + 4, &put);
        }
        SSL_free(ssl);
        close(fd);
    }
    return NULL;
}

uint16_t tls_echo_floor_start(int threads) {
    struct server* s = malloc(sizeof *s);
    s->ctx = server_context();
    s->listener = socket(AF_INET, SOCK_STREAM, 0);
    if (s->ctx == NULL || s->listener < 0) return 0;
    const int one = 1;
    setsockopt(s->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in at = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t len = sizeof at;
    if (bind(s->listener, (struct sockaddr*)&at, sizeof at) != 0 || listen(s->listener, 128) != 0 ||
        getsockname(s->listener, (struct sockaddr*)&at, &len) != 0)
        return 0;
    for (int i = 0; i < threads; ++i) {
        pthread_t t;
        if (pthread_create(&t, NULL, serve, s) != 0) return 0;
        pthread_detach(t);
    }
    return ntohs(at.sin_port);
}

static int accept_any(int ok, X509_STORE_CTX* store) {
    (void)ok;
    (void)store;
    return 1;
}

SSL_CTX* tls_echo_floor_client(void) {
    SSL_CTX* ctx = tls13(TLS_client_method());
    if (ctx != NULL) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_any);
    return ctx;
}

int tls_echo_floor_once(SSL_CTX* ctx, uint16_t port, const uint8_t* frame, size_t len,
                        uint8_t* reply) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    const int one = 1;
    struct sockaddr_in at = {
        .sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    int ok = 0;
    SSL* ssl = NULL;
    if (connect(fd, (struct sockaddr*)&at, sizeof at) != 0) goto out;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ssl = SSL_new(ctx);
    if (ssl == NULL || SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, kName) != 1 ||
        SSL_connect(ssl) != 1)
        goto out;
    size_t put = 0;
    if (SSL_write_ex(ssl, frame, len, &put) != 1 || put != len) goto out;
    ok = read_frame(ssl, reply) == len - 4;
out:
    SSL_free(ssl);
    close(fd);
    return ok;
}
