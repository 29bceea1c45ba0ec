#include "tls.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace zv::rendezvous {
namespace {

struct CtxFree {
    void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

// Idle connections give their record buffers back; a postman holds many.
SSL_CTX* new_tls13_context(const SSL_METHOD* method) noexcept {
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx == nullptr) return nullptr;
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    return ctx;
}

// Who the postman is comes from its ML-KEM key, not from a certificate; the
// handshake's CertificateVerify is still checked by the library against the
// key of the certificate that was sent.
int accept_any_certificate(int, X509_STORE_CTX*) {
    return 1;
}

std::unique_ptr<X509, CertFree> self_signed(EVP_PKEY* key) noexcept {
    std::unique_ptr<X509, CertFree> cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
    BN_free(bn);
    if (sn == nullptr || X509_set_version(cert.get(), X509_VERSION_3) != 1) return nullptr;
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365) == nullptr)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(kPostmanServerName), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:zavrona-postman");
    if (san == nullptr) return nullptr;
    const int added = X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    if (added != 1 || X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

}  // namespace

TlsConfig rendezvous_tls_client_config() {
    SSL_CTX* ctx = new_tls13_context(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, accept_any_certificate);
    return TlsConfig(ctx, CtxFree{});
}

TlsConfig postman_tls_server_config() {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key) return nullptr;
    auto cert = self_signed(key.get());
    if (!cert) return nullptr;
    std::unique_ptr<SSL_CTX, CtxFree> ctx(new_tls13_context(TLS_server_method()));
    if (!ctx) return nullptr;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    if (SSL_CTX_set_num_tickets(ctx.get(), 0) != 1 ||
        SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1)
        return nullptr;
    return TlsConfig(ctx.release(), CtxFree{});
}

std::optional<std::array<std::uint8_t, kChannelBindingLen>> export_channel_binding(
    SSL* ssl) noexcept {
    if (ssl == nullptr || SSL_is_init_finished(ssl) != 1) return std::nullopt;
    std::array<std::uint8_t, kChannelBindingLen> out{};
    if (SSL_export_keying_material(ssl, out.data(), out.size(), kChannelBindingLabel,
                                   std::strlen(kChannelBindingLabel), nullptr, 0, 0) != 1)
        return std::nullopt;
    return out;
}

}  // namespace zv::rendezvous
