// Any bytes as a typed name: never crashes, answers only the name codes, and
// whatever is accepted is its own normal form and has a slot.
#include <zavrona/names.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string typed(reinterpret_cast<const char*>(data),
                            strnlen(reinterpret_cast<const char*>(data), size));
    uint8_t form[ZV_NAME_MAX_LEN + 1];
    uint64_t len = 0;
    const int32_t rc = zv_name_normalize(typed.c_str(), form, sizeof form, &len);
    if (rc == ZV_ERR_UTF8 || rc == ZV_ERR_NAME_FORM) return 0;
    if (rc != ZV_OK || len < ZV_NAME_MIN_LEN || len > ZV_NAME_MAX_LEN) std::abort();
    const std::string normal(reinterpret_cast<const char*>(form), len);
    uint8_t again[ZV_NAME_MAX_LEN];
    uint64_t again_len = 0;
    if (zv_name_normalize(normal.c_str(), again, sizeof again, &again_len) != ZV_OK ||
        again_len != len || std::memcmp(again, form, len) != 0)
        std::abort();
    uint8_t slot[ZV_NAME_SLOT_LEN];
    if (zv_name_slot(normal.c_str(), slot) != ZV_OK) std::abort();
    return 0;
}
