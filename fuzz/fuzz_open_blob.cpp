// Any bytes under a fixed key: never crashes, never leaks, and only a blob
// that authenticates yields plaintext of exactly len - 28 bytes.
#include <zavrona/e2e.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t key[ZV_E2E_KEY_LEN] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    uint8_t* out = nullptr;
    size_t out_len = 0;
    const int32_t rc = zv_e2e_open_blob(key, size == 0 ? nullptr : data, size, &out, &out_len);
    if (rc == ZV_OK) {
        if (size < ZV_E2E_BLOB_OVERHEAD || out_len != size - ZV_E2E_BLOB_OVERHEAD) std::abort();
        zv_e2e_free(out, out_len);
    } else if (rc != ZV_ERR_OPEN || out != nullptr || out_len != 0) {
        std::abort();
    }
    // Sealing the input and opening it again must round-trip.
    if (size >= ZV_E2E_NONCE_LEN) {
        uint8_t* blob = nullptr;
        size_t blob_len = 0;
        if (zv_e2e_seal_blob(key, data, data + ZV_E2E_NONCE_LEN, size - ZV_E2E_NONCE_LEN, &blob,
                             &blob_len) != ZV_OK)
            std::abort();
        if (zv_e2e_open_blob(key, blob, blob_len, &out, &out_len) != ZV_OK ||
            out_len != size - ZV_E2E_NONCE_LEN ||
            (out_len && std::memcmp(out, data + ZV_E2E_NONCE_LEN, out_len)))
            std::abort();
        zv_e2e_free(out, out_len);
        zv_e2e_free(blob, blob_len);
    }
    return 0;
}
