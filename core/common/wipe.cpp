#include "common/wipe.h"

#include <openssl/crypto.h>

namespace zv {

void secure_wipe(void* p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

void zeroize_96(std::uint8_t* block) noexcept {
    volatile std::uint8_t* v = block;
    for (std::size_t i = 0; i < 96; ++i) v[i] = 0;
}

}  // namespace zv
