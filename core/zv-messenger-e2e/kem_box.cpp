#include "kem_box.h"

#include <cstring>

#include "core/common/crypto.h"
#include "core/common/wipe.h"
#include "core/zv-pq/openssl_layer.h"
#include "core/zv-pq/pq.h"

namespace zv {
namespace {

// The zero nonce is safe only because every box encapsulates afresh, so each
// key seals exactly one message. Never cache or reuse an encapsulation here.
constexpr std::uint8_t kZeroNonce[kAeadNonceLen] = {};

}  // namespace

KemBoxSealed kem_box_seal(std::span<const std::uint8_t, e2e::kMlkemPublicLen> recipient_public,
                          ByteView plaintext) {
    KemBoxSealed result;
    if (plaintext.size() > kAeadMaxPlaintext) return result;
    auto enc = mlkem_encaps_secure(recipient_public);
    if (!enc) {
        result.failure.kem_code = enc.code != 0 ? enc.code : -1;
        return result;
    }
    std::vector<std::uint8_t> box(plaintext.size() + e2e::kKemBoxOverhead);
    std::memcpy(box.data(), enc.value->ciphertext.data(), e2e::kMlkemCiphertextLen);
    // Sealed straight into the box: the AEAD state is cleansed when the call ends
    // and the shared secret's locked buffer wipes itself on release.
    aead_seal_into(Key32(enc.value->shared_secret.data(), kAeadKeyLen), Nonce12(kZeroNonce),
                   plaintext, {}, std::span<std::uint8_t>(box).subspan(e2e::kMlkemCiphertextLen));
    result.box.emplace(std::move(box));
    return result;
}

namespace {

template <typename Key>
KemBoxOpened open_with(const Key& recipient_private, ByteView box) {
    KemBoxOpened result;
    if (box.size() < e2e::kKemBoxOverhead) return result;
    const ByteView sealed = box.subspan(e2e::kMlkemCiphertextLen);
    if (sealed.size() - kAeadTagLen > kAeadMaxPlaintext) return result;
    auto secret = mlkem_decaps_secure(recipient_private,
                                      std::span<const std::uint8_t, e2e::kMlkemCiphertextLen>(
                                          box.data(), e2e::kMlkemCiphertextLen));
    if (!secret) {
        result.failure.kem_code = secret.code != 0 ? secret.code : -1;
        return result;
    }
    SecureBytes plain(sealed.size() - kAeadTagLen);
    if (!aead_open_into(Key32(secret.value->data(), kAeadKeyLen), Nonce12(kZeroNonce), sealed, {},
                        plain.span()))
        return result;
    result.plaintext.emplace(std::move(plain));
    return result;
}

}  // namespace

KemBoxOpened kem_box_open(std::span<const std::uint8_t, e2e::kMlkemPrivateLen> recipient_private,
                          ByteView box) {
    return open_with(recipient_private, box);
}

KemBoxOpened kem_box_open(const pq::MlkemDecapsKey& recipient_private, ByteView box) {
    return open_with(recipient_private, box);
}

SecretBuffer secret_buffer(std::uint8_t* signing_key) {
    SecretBuffer locked(kMldsaSecretKeyLen);
    std::memcpy(locked.data(), signing_key, kMldsaSecretKeyLen);
    secure_wipe(signing_key, kMldsaSecretKeyLen);
    return locked;
}

}  // namespace zv
