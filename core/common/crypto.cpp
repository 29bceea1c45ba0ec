// HMAC runs on the plain SHA-256 state (deprecated in favour of the provider
// interface, whose MAC and KDF contexts allocate and parse parameters on every
// use): the core's HMACs hash one or two blocks, where that set-up dominated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "fatal.h"

namespace zv {
namespace {

// Detached threads (the generator's background reseed) may still be inside
// OpenSSL while the process exits; its exit-time cleanup would free what they
// use, so that cleanup is left out and the process's end reclaims it.
__attribute__((constructor)) void keep_openssl_through_exit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

// Algorithms are fetched once per process and deliberately never freed:
// threads may still use them while the process exits.
const EVP_CIPHER* fetch_cipher(const char* name) noexcept {
    EVP_CIPHER* f = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (f == nullptr) fatal("a cipher the core needs is not available");
    return f;
}

const EVP_CIPHER* chacha20_poly1305() noexcept {
    static const EVP_CIPHER* c = fetch_cipher("ChaCha20-Poly1305");
    return c;
}

const EVP_MD* sha256_md() noexcept {
    static const EVP_MD* md = [] {
        EVP_MD* f = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        if (f == nullptr) fatal("SHA-256 is not available");
        return f;
    }();
    return md;
}

// The EVP update calls take int lengths; larger inputs go in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// Each thread keeps its cipher and MAC contexts: a fresh context per call
// costs two allocations and a provider set-up, more than sealing a short
// message. After each use the key in a context is overwritten with zeros.
struct KeptContexts {
    EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* stream = EVP_CIPHER_CTX_new();
    EVP_MAC_CTX* poly = nullptr;
    KeptContexts() {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
        if (mac != nullptr) poly = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context holds its own reference
        if (aead == nullptr || stream == nullptr || poly == nullptr)
            fatal("out of memory for cipher contexts");
    }
    ~KeptContexts() {
        EVP_CIPHER_CTX_free(aead);  // cleanses key and state
        EVP_CIPHER_CTX_free(stream);
        EVP_MAC_CTX_free(poly);
    }
};

KeptContexts& kept() {
    static thread_local KeptContexts k;
    return k;
}

const EVP_CIPHER* chacha20() noexcept {
    static const EVP_CIPHER* c = fetch_cipher("ChaCha20");
    return c;
}

constexpr std::uint8_t kZeroKey[32] = {};

// Leaves no key behind in a kept context; the algorithm stays set up.
void scrub(EVP_CIPHER_CTX* ctx) noexcept {
    static const std::uint8_t zero_iv[16] = {};
    if (EVP_CipherInit_ex2(ctx, nullptr, kZeroKey, zero_iv, -1, nullptr) != 1)
        fatal("cipher context scrub failed");
}

// The ChaCha20 stream of (key, nonce) from block `counter` on, XORed into out.
bool chacha20_xor(EVP_CIPHER_CTX* ctx, Key32 key, Nonce12 nonce, std::uint32_t counter,
                  const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
    std::uint8_t iv[16];
    for (int b = 0; b < 4; ++b) iv[b] = static_cast<std::uint8_t>(counter >> (8 * b));
    std::memcpy(iv + 4, nonce.data(), nonce.size());
    bool ok = EVP_EncryptInit_ex2(ctx, chacha20(), key.data(), iv, nullptr) == 1;
    for (std::size_t off = 0; ok && off < n; off += kSlice) {
        int l = 0;
        ok = EVP_EncryptUpdate(ctx, out + off, &l, in + off,
                               static_cast<int>(std::min(kSlice, n - off))) == 1;
    }
    return ok;
}

template <typename Update>
bool feed(ByteView in, std::uint8_t* out, Update update) noexcept {
    for (std::size_t off = 0; off < in.size(); off += kSlice) {
        const std::size_t n = std::min(kSlice, in.size() - off);
        int outl = 0;
        if (update(out == nullptr ? nullptr : out + off, &outl, in.data() + off,
                   static_cast<int>(n)) != 1)
            return false;
    }
    return true;
}

}  // namespace

void aead_seal_into(Key32 key, Nonce12 nonce, std::initializer_list<ByteView> plaintext,
                    ByteView ad, std::span<std::uint8_t> out) noexcept {
    std::size_t n = 0;
    for (ByteView part : plaintext) n += part.size();
    if (n > kAeadMaxPlaintext) fatal("AEAD plaintext beyond the cipher's limit");
    if (out.size() != n + kAeadTagLen) fatal("AEAD output size mismatch");
    EVP_CIPHER_CTX* ctx = kept().aead;
    int outl = 0;
    bool ok = EVP_EncryptInit_ex2(ctx, chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1;
    ok = ok && feed(ad, nullptr, [&](std::uint8_t*, int* l, const std::uint8_t* p, int len) {
             return EVP_EncryptUpdate(ctx, nullptr, l, p, len);
         });
    // Straight into place, even at an unaligned offset (a blob's ciphertext
    // sits 12 bytes in): measured no slower than sealing into an aligned
    // slice and copying it out.
    std::size_t at = 0;
    for (ByteView part : plaintext) {
        ok = ok && feed(part, out.data() + at,
                        [&](std::uint8_t* o, int* l, const std::uint8_t* p, int len) {
                            return EVP_EncryptUpdate(ctx, o, l, p, len);
                        });
        at += part.size();
    }
    ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + n, &outl) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagLen),
                                   out.data() + n) == 1;
    if (!ok) fatal("ChaCha20-Poly1305 sealing failed");
    scrub(ctx);
}

void aead_seal_into(Key32 key, Nonce12 nonce, ByteView plaintext, ByteView ad,
                    std::span<std::uint8_t> out) noexcept {
    aead_seal_into(key, nonce, {plaintext}, ad, out);
}

SecureBytes aead_seal(Key32 key, Nonce12 nonce, ByteView plaintext, ByteView ad) {
    if (plaintext.size() > kAeadMaxPlaintext) fatal("AEAD plaintext beyond the cipher's limit");
    SecureBytes out(plaintext.size() + kAeadTagLen);
    aead_seal_into(key, nonce, plaintext, ad, out.span());
    return out;
}

bool aead_open_into(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad,
                    std::span<std::uint8_t> out) noexcept {
    if (sealed.size() < kAeadTagLen) return false;
    const std::size_t n = sealed.size() - kAeadTagLen;
    if (n > kAeadMaxPlaintext) return false;
    if (out.size() != n) fatal("AEAD output size mismatch");
    ByteView ct = sealed.first(n);
    std::uint8_t tag[kAeadTagLen];
    std::memcpy(tag, sealed.data() + n, kAeadTagLen);
    EVP_CIPHER_CTX* ctx = kept().aead;
    int outl = 0;
    bool ok = EVP_DecryptInit_ex2(ctx, chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1;
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagLen), tag) == 1;
    ok = ok && feed(ad, nullptr, [&](std::uint8_t*, int* l, const std::uint8_t* p, int nn) {
             return EVP_DecryptUpdate(ctx, nullptr, l, p, nn);
         });
    ok = ok && feed(ct, out.data(), [&](std::uint8_t* o, int* l, const std::uint8_t* p, int nn) {
             return EVP_DecryptUpdate(ctx, o, l, p, nn);
         });
    // The final step compares the tag without early exit.
    ok = ok && EVP_DecryptFinal_ex(ctx, out.data() + n, &outl) == 1;
    scrub(ctx);
    if (!ok) {
        secure_wipe(out.data(), out.size());
        ERR_clear_error();
    }
    return ok;
}

namespace {

std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// RFC 8439's one-time Poly1305 key: the first 32 bytes of ChaCha20 block 0.
// One block by hand costs a tenth of what the library's stream interface
// spends setting itself up for it; the known-answer vectors of the AEAD
// check it through aead_tag_matches.
void poly1305_key(Key32 key, Nonce12 nonce, std::uint8_t out[32]) noexcept {
    std::uint32_t x[16], in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i) in[4 + i] = load_le32(key.data() + 4 * i);
    in[12] = 0;
    for (int i = 0; i < 3; ++i) in[13 + i] = load_le32(nonce.data() + 4 * i);
    std::memcpy(x, in, sizeof x);
    const auto quarter = [&x](int a, int b, int c, int d) {
        const auto rotl = [](std::uint32_t v, int r) { return (v << r) | (v >> (32 - r)); };
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
    };
    for (int round = 0; round < 10; ++round) {
        quarter(0, 4, 8, 12), quarter(1, 5, 9, 13), quarter(2, 6, 10, 14), quarter(3, 7, 11, 15);
        quarter(0, 5, 10, 15), quarter(1, 6, 11, 12), quarter(2, 7, 8, 13), quarter(3, 4, 9, 14);
    }
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t w = x[i] + in[i];
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(w >> (8 * b));
    }
    secure_wipe(x, sizeof x);
    secure_wipe(in, sizeof in);
}

}  // namespace

bool aead_tag_matches(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad) noexcept {
    if (sealed.size() < kAeadTagLen || sealed.size() - kAeadTagLen > kAeadMaxPlaintext)
        return false;
    const std::size_t n = sealed.size() - kAeadTagLen;
    KeptContexts& k = kept();
    std::uint8_t poly_key[32];
    poly1305_key(key, nonce, poly_key);
    bool ok = true;
    static const std::uint8_t zero_pad[16] = {};
    std::uint8_t lengths[16];
    for (int b = 0; b < 8; ++b) {
        lengths[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ad.size()) >> (8 * b));
        lengths[8 + b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> (8 * b));
    }
    std::uint8_t tag[kAeadTagLen];
    std::size_t tag_len = 0;
    ok = ok && EVP_MAC_init(k.poly, poly_key, 32, nullptr) == 1;
    ok = ok && (ad.empty() || EVP_MAC_update(k.poly, ad.data(), ad.size()) == 1);
    ok = ok && EVP_MAC_update(k.poly, zero_pad, (16 - ad.size() % 16) % 16) == 1;
    ok = ok && (n == 0 || EVP_MAC_update(k.poly, sealed.data(), n) == 1);
    ok = ok && EVP_MAC_update(k.poly, zero_pad, (16 - n % 16) % 16) == 1;
    ok = ok && EVP_MAC_update(k.poly, lengths, sizeof lengths) == 1;
    ok = ok && EVP_MAC_final(k.poly, tag, &tag_len, sizeof tag) == 1 && tag_len == kAeadTagLen;
    // The final step wipes the MAC's key and state itself.
    secure_wipe(poly_key, sizeof poly_key);
    if (!ok) fatal("Poly1305 failed");
    return CRYPTO_memcmp(tag, sealed.data() + n, kAeadTagLen) == 0;
}

void aead_decrypt_checked(Key32 key, Nonce12 nonce, ByteView ciphertext,
                          std::span<std::uint8_t> out) noexcept {
    if (out.size() != ciphertext.size()) fatal("AEAD output size mismatch");
    EVP_CIPHER_CTX* ctx = kept().stream;
    const bool ok =
        chacha20_xor(ctx, key, nonce, 1, ciphertext.data(), ciphertext.size(), out.data());
    scrub(ctx);
    if (!ok) fatal("ChaCha20 failed");
}

std::optional<SecureBytes> aead_open(Key32 key, Nonce12 nonce, ByteView sealed, ByteView ad) {
    if (sealed.size() < kAeadTagLen || sealed.size() - kAeadTagLen > kAeadMaxPlaintext)
        return std::nullopt;
    SecureBytes out(sealed.size() - kAeadTagLen);
    if (!aead_open_into(key, nonce, sealed, ad, out.span())) return std::nullopt;
    return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) fatal("out of memory for a digest context");
    if (EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) fatal("SHA-256 init failed");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

Sha256& Sha256::update(ByteView data) noexcept {
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1)
        fatal("SHA-256 update failed");
    return *this;
}

void Sha256::finalize(std::span<std::uint8_t, 32> out) noexcept {
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != 32) fatal("SHA-256 final failed");
}

Digest Sha256::finalize() noexcept {
    Digest d;
    finalize(std::span<std::uint8_t, 32>(d));
    return d;
}

void sha256_finalize(Sha256& h, std::span<std::uint8_t, 32> out) noexcept {
    h.finalize(out);
}

Digest sha256(ByteView data) noexcept {
    Sha256 h;
    h.update(data);
    return h.finalize();
}

HmacSha256::HmacSha256(ByteView key) noexcept {
    rekey(key);
}

HmacSha256::~HmacSha256() {
    secure_wipe(&inner_, sizeof inner_);
    secure_wipe(&outer_, sizeof outer_);
    secure_wipe(&work_, sizeof work_);
}

void HmacSha256::rekey(ByteView key) noexcept {
    // RFC 2104: a key longer than the block is hashed first.
    std::uint8_t hashed[32];
    const bool long_key = key.size() > 64;
    if (long_key) {
        SHA256_CTX h;
        if (SHA256_Init(&h) != 1 || SHA256_Update(&h, key.data(), key.size()) != 1 ||
            SHA256_Final(hashed, &h) != 1)
            fatal("SHA-256 failed");
        secure_wipe(&h, sizeof h);
        key = ByteView(hashed, sizeof hashed);
    }
    std::uint8_t pad[64];
    bool ok = true;
    for (auto [state, byte] :
         {std::pair{&inner_, std::uint8_t{0x36}}, std::pair{&outer_, std::uint8_t{0x5c}}}) {
        std::memset(pad, byte, sizeof pad);
        for (std::size_t i = 0; i < key.size(); ++i) pad[i] ^= key[i];
        ok = ok && SHA256_Init(state) == 1 && SHA256_Update(state, pad, sizeof pad) == 1;
    }
    secure_wipe(pad, sizeof pad);
    if (long_key) secure_wipe(hashed, sizeof hashed);
    if (!ok) fatal("HMAC init failed");
    work_ = inner_;
}

HmacSha256& HmacSha256::update(ByteView data) noexcept {
    if (!data.empty() && SHA256_Update(&work_, data.data(), data.size()) != 1)
        fatal("HMAC update failed");
    return *this;
}

void HmacSha256::finalize(std::span<std::uint8_t, 32> out) noexcept {
    // The inner hash goes through the output, which the outer hash then
    // overwrites, and the outer hash runs in the working state, which the
    // keyed state then overwrites: nothing is left to wipe (the final steps
    // clear their own block buffers), which matters to the generator's
    // nine MACs a call.
    const bool ok = SHA256_Final(out.data(), &work_) == 1;
    work_ = outer_;
    if (!ok || SHA256_Update(&work_, out.data(), 32) != 1 || SHA256_Final(out.data(), &work_) != 1)
        fatal("HMAC final failed");
    work_ = inner_;
}

Secret<32> HmacSha256::finalize() noexcept {
    Secret<32> out;
    finalize(out.span());
    return out;
}

Secret<32> hmac_sha256(ByteView key, ByteView message) noexcept {
    HmacSha256 h(key);
    h.update(message);
    return h.finalize();
}

Secret<32> hmac_sha256(Key32 key, ByteView message) noexcept {
    return hmac_sha256(ByteView(key), message);
}

Secret<32> hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) noexcept {
    HmacSha256 h(key);
    for (ByteView p : parts) h.update(p);
    return h.finalize();
}

Secret<32> hkdf_extract(ByteView salt, ByteView ikm) noexcept {
    // RFC 5869: an absent salt is HashLen zero bytes.
    static const std::uint8_t zero_salt[32] = {};
    return hmac_sha256(salt.empty() ? ByteView(zero_salt) : salt, ikm);
}

bool hkdf_expand_into(ByteView prk, ByteView info, std::span<std::uint8_t> out) noexcept {
    if (out.empty() || out.size() > 255 * 32) return false;
    HmacSha256 h(prk);
    Secret<32> t;
    for (std::size_t at = 0, block = 1; at < out.size(); at += 32, ++block) {
        const auto counter = static_cast<std::uint8_t>(block);
        if (at != 0) h.update(t.span());
        h.update(info).update(ByteView(&counter, 1)).finalize(t.span());
        std::memcpy(out.data() + at, t.data(), std::min<std::size_t>(32, out.size() - at));
    }
    return true;
}

std::optional<SecureBytes> hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
    if (length == 0 || length > 255 * 32) return std::nullopt;
    SecureBytes out(length);
    hkdf_expand_into(prk, info, out.span());
    return out;
}

std::optional<SecureBytes> hkdf_sha256(ByteView salt, ByteView ikm, ByteView info,
                                       std::size_t length) {
    const Secret<32> prk = hkdf_extract(salt, ikm);
    return hkdf_expand(prk.span(), info, length);
}

SecureBytes hkdf_sha256(Key32 salt, ByteView ikm, ByteView info, std::size_t length) {
    auto out = hkdf_sha256(ByteView(salt), ikm, info, length);
    if (!out) fatal("HKDF output length outside its domain");
    return std::move(*out);
}

void hkdf_sha256_into(Key32 salt, ByteView ikm, ByteView info,
                      std::span<std::uint8_t> out) noexcept {
    const Secret<32> prk = hkdf_extract(ByteView(salt), ikm);
    if (!hkdf_expand_into(prk.span(), info, out)) fatal("HKDF output length outside its domain");
}

Sha256& Sha256::labelled(Label label) noexcept {
    static const std::uint8_t zero = 0;
    return update(label.bytes()).update(ByteView(&zero, 1));
}

Digest labelled_hash(Label label, std::initializer_list<ByteView> parts) noexcept {
    if (label.size() > 63) fatal("labelled hash label longer than 63 bytes");
    if (parts.size() < 1 || parts.size() > 2) fatal("labelled hash takes one or two parts");
    Sha256 h;
    h.labelled(label);
    for (ByteView p : parts) h.update(p);
    Digest d;
    sha256_finalize(h, std::span<std::uint8_t, 32>(d));
    return d;
}

Digest kem_pubkey_digest(std::span<const std::uint8_t, kMlKem768PublicKeyLen> public_key) noexcept {
    return sha256(public_key);
}

bool equal_ct(ByteView a, ByteView b) noexcept {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zv
