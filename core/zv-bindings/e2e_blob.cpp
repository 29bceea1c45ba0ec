// Exports for sealed blobs, blob ids, padded lengths and core buffers.
#include <zavrona/e2e.h>

#include <cstring>

#include "core/common/core_buffer.h"
#include "core/common/crypto.h"
#include "core/zv-messenger-e2e/blob.h"
#include "views.h"

static_assert(ZV_E2E_BLOB_OVERHEAD == zv::e2e::kBlobOverhead);

extern "C" {

int32_t zv_e2e_seal_blob(const uint8_t* key, const uint8_t* nonce, const uint8_t* data, size_t len,
                         uint8_t** out, size_t* out_len) noexcept {
    if (key == nullptr || nonce == nullptr || out == nullptr || out_len == nullptr ||
        (data == nullptr && len != 0))
        return ZV_ERR_ARG;
    const zv::Secret<ZV_E2E_KEY_LEN> k(zv::bindings::in<ZV_E2E_KEY_LEN>(key));
    std::uint8_t n[ZV_E2E_NONCE_LEN];
    std::memcpy(n, nonce, sizeof n);
    // Sealed straight into the handed-out buffer.
    zv::CoreBuffer buf(len + ZV_E2E_BLOB_OVERHEAD);
    zv::e2e::seal_blob(k.span(), zv::Nonce12(n), zv::ByteView(data, len), buf.span());
    buf.release_to(out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_open_blob(const uint8_t* key, const uint8_t* blob, size_t len, uint8_t** out,
                         size_t* out_len) noexcept {
    if (key == nullptr || out == nullptr || out_len == nullptr || (blob == nullptr && len != 0))
        return ZV_ERR_ARG;
    if (len < ZV_E2E_BLOB_OVERHEAD) return ZV_ERR_OPEN;
    const zv::Secret<ZV_E2E_KEY_LEN> k(zv::bindings::in<ZV_E2E_KEY_LEN>(key));
    const zv::ByteView sealed(blob, len);
    // The tag first: a blob tried under the wrong key (a search over keys)
    // costs neither a decryption nor an allocation.
    if (!zv::e2e::blob_tag_matches(k.span(), sealed)) return ZV_ERR_OPEN;
    zv::CoreBuffer buf(len - ZV_E2E_BLOB_OVERHEAD);
    zv::e2e::open_matched_blob(k.span(), sealed, buf.span());
    buf.release_to(out, out_len);
    return ZV_OK;
}

int32_t zv_e2e_blob_id(const uint8_t* data, size_t len, uint8_t* out) noexcept {
    if (out == nullptr || (data == nullptr && len != 0)) return ZV_ERR_ARG;
    zv::Sha256 h;
    h.update(zv::ByteView(data, len));
    zv::sha256_finalize(h, std::span<std::uint8_t, ZV_E2E_BLOB_ID_LEN>(out, ZV_E2E_BLOB_ID_LEN));
    return ZV_OK;
}

uint64_t zv_e2e_pad_len(uint64_t n) noexcept {
    return zv::e2e::pad_len(n);
}

void zv_e2e_free(uint8_t* ptr, size_t len) noexcept {
    zv::core_buffer_free(ptr, len);
}

void zv_e2e_free_ciphertext(uint8_t* ptr, size_t len) noexcept {
    zv::core_buffer_free_public(ptr, len);
}

}  // extern "C"
