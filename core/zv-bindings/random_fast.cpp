// Export of the fast random generator.
#include <zavrona/random.h>

#include "core/zv-entropy/generator.h"

extern "C" {

int32_t zv_random_fast(uint8_t* buf, size_t len) noexcept {
    if (buf == nullptr || len == 0 || len > ZV_RANDOM_FAST_MAX) return ZV_ERR_ARG;
    return zv::entropy::global_generator().fill(buf, len);
}

}  // extern "C"
