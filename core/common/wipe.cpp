#include "wipe.h"

#include <string.h>

namespace zv {

void secure_wipe(void* p, std::size_t n) noexcept {
    // The C library's wipe: a full-width memset the compiler may not drop,
    // several times faster than OpenSSL's word loop on large buffers.
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void zeroize_96(std::uint8_t* block) noexcept {
    volatile std::uint8_t* v = block;
    for (std::size_t i = 0; i < 96; ++i) v[i] = 0;
}

}  // namespace zv
