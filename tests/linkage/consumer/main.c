#include <stdio.h>
#include <zavrona/zavrona.h>

int main(void) {
    uint8_t key[ZV_E2E_KEY_LEN] = {0}, nonce[ZV_E2E_NONCE_LEN] = {0}, id[ZV_E2E_BLOB_ID_LEN];
    uint8_t* blob = NULL;
    size_t len = 0;
    if (zv_e2e_seal_blob(key, nonce, (const uint8_t*)"x", 1, &blob, &len) != ZV_OK || len != 29)
        return 1;
    if (zv_e2e_blob_id(blob, len, id) != ZV_OK) return 1;
    zv_e2e_free(blob, len);
    puts("consumer ok");
    return zv_e2e_pad_len(300) == 304 ? 0 : 1;
}
