// Exports of the mnemonic and its master seed.
#include "core/zv-mnemonic/mnemonic.h"

#include <zavrona/mnemonic.h>

#include <array>
#include <cstring>

#include "core/common/secure_bytes.h"
#include "core/common/utf8.h"
#include "core/zv-entropy/seed_pool.h"
#include "core/zv-mnemonic/mnemonic_status.h"

namespace zm = zv::mnemonic;

extern "C" {

int32_t zv_generate_mnemonic(char* buf, size_t cap, size_t* out_len) noexcept {
    if (buf == nullptr || out_len == nullptr) return ZV_ERR_ARG;
    return zm::generate_into(zv::entropy::entropy_seed_pool(), buf, cap, out_len);
}

int32_t zv_mnemonic_to_entropy(const char* text, uint8_t* out) noexcept {
    if (text == nullptr || out == nullptr) return ZV_ERR_ARG;
    const std::string_view t(text, std::strlen(text));
    if (!zv::valid_utf8(t)) return ZV_ERR_UTF8;
    zv::Secret<zm::kEntropyLen> entropy;
    if (auto failure = zm::parse(t, entropy.span())) return zm::status_of(*failure);
    std::memcpy(out, entropy.data(), entropy.size());
    return ZV_OK;
}

int32_t zv_mnemonic_to_master_seed(const char* text, uint8_t* out) noexcept {
    if (text == nullptr || out == nullptr) return ZV_ERR_ARG;
    zv::Secret<zm::kMasterSeedLen> seed;
    const int32_t rc = zm::master_seed_status(text, seed.span());
    if (rc == ZV_OK) std::memcpy(out, seed.data(), seed.size());
    return rc;
}

}  // extern "C"
