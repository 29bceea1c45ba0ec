#include "fatal.h"

#include <cstdio>
#include <cstdlib>

namespace zv {

void fatal(const char* what) noexcept {
    std::fprintf(stderr, "zavrona core: fatal: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zv
