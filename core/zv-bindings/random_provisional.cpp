// PROVISIONAL stand-in for the fast random generator's export, straight from
// the kernel; replaced by the generator's own export at merge.
#include <sys/random.h>
#include <zavrona/random.h>

#include <cerrno>

extern "C" {

int32_t zv_random_fast(uint8_t* buf, size_t len) noexcept {
    if (buf == nullptr || len == 0 || len > ZV_RANDOM_FAST_MAX) return ZV_ERR_ARG;
    size_t got = 0;
    while (got < len) {
        const ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ZV_ERR_NO_SEED;
        }
        got += static_cast<size_t>(n);
    }
    return ZV_OK;
}

}  // extern "C"
