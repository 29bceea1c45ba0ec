// Exports for sealed blobs, blob ids, padded lengths and core buffers.
#include <zavrona/e2e.h>

#include <bit>
#include <cstring>

#include "common/core_buffer.h"
#include "common/crypto.h"
#include "common/fatal.h"

namespace {

constexpr std::uint8_t kBlobAd[] = {'z', 'v', '-', 'm', 'e', 'd', 'i', 'a', 0};

}  // namespace

extern "C" {

int32_t zv_e2e_seal_blob(const uint8_t* key, const uint8_t* nonce, const uint8_t* data, size_t len,
                         uint8_t** out, size_t* out_len) noexcept {
    if (key == nullptr || nonce == nullptr || out == nullptr || out_len == nullptr ||
        (data == nullptr && len != 0))
        return ZV_ERR_ARG;
    if (len > zv::kAeadMaxPlaintext) zv::fatal("blob plaintext beyond the cipher's limit");
    const zv::Secret<32> k(std::span<const uint8_t, 32>(key, 32));
    std::uint8_t n[ZV_E2E_NONCE_LEN];
    std::memcpy(n, nonce, sizeof n);
    // Encrypt straight into the handed-out buffer: nonce || ciphertext || tag.
    zv::CoreBuffer buf(len + ZV_E2E_BLOB_OVERHEAD);
    std::memcpy(buf.data(), n, sizeof n);
    zv::aead_seal_into(k.span(), zv::Nonce12(n), zv::ByteView(data, len), kBlobAd,
                       buf.span().subspan(ZV_E2E_NONCE_LEN));
    buf.release_to(out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_open_blob(const uint8_t* key, const uint8_t* blob, size_t len, uint8_t** out,
                         size_t* out_len) noexcept {
    if (key == nullptr || out == nullptr || out_len == nullptr || (blob == nullptr && len != 0))
        return ZV_ERR_ARG;
    if (len < ZV_E2E_BLOB_OVERHEAD) return ZV_ERR_OPEN;
    const zv::Secret<32> k(std::span<const uint8_t, 32>(key, 32));
    const zv::ByteView sealed(blob + ZV_E2E_NONCE_LEN, len - ZV_E2E_NONCE_LEN);
    if (sealed.size() - ZV_E2E_TAG_LEN > zv::kAeadMaxPlaintext) return ZV_ERR_OPEN;
    const zv::Nonce12 nonce(blob, ZV_E2E_NONCE_LEN);
    // The tag first: a blob tried under the wrong key (a search over keys)
    // costs neither a decryption nor an allocation.
    if (!zv::aead_tag_matches(k.span(), nonce, sealed, kBlobAd)) return ZV_ERR_OPEN;
    zv::CoreBuffer buf(len - ZV_E2E_BLOB_OVERHEAD);
    zv::aead_decrypt_checked(k.span(), nonce, sealed.first(buf.size()), buf.span());
    buf.release_to(out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_blob_id(const uint8_t* data, size_t len, uint8_t* out) noexcept {
    if (out == nullptr || (data == nullptr && len != 0)) return ZV_ERR_ARG;
    zv::Sha256 h;
    h.update(zv::ByteView(data, len));
    zv::sha256_finalize(h, std::span<std::uint8_t, 32>(out, 32));
    return ZV_OK;
}

uint64_t zv_e2e_pad_len(uint64_t n) noexcept {
    if (n < 256) return 256;
    const unsigned k = 59u - static_cast<unsigned>(std::countl_zero(n));
    const uint64_t s = uint64_t{1} << k;
    // Only lengths within one step of 2^64 overflow; no buffer can be that long.
    if (n > UINT64_MAX - (s - 1)) zv::fatal("padded length does not fit in 64 bits");
    return ((n + s - 1) >> k) << k;
}

void zv_e2e_free(uint8_t* ptr, size_t len) noexcept { zv::core_buffer_free(ptr, len); }

void zv_e2e_free_ciphertext(uint8_t* ptr, size_t len) noexcept {
    zv::core_buffer_free_public(ptr, len);
}

}  // extern "C"
