// Handshake messages from outside: never crash, never leak, and never open a
// session for any bytes but the exact message that was built.
#include <cstdint>
#include <limits>

#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zvfuzz;
    const World& w = World::get();
    const int with_one_time = size > 0 && (data[0] & 4) != 0 ? 1 : 0;
    const Bytes& reference = w.handshake[with_one_time];
    const Bytes message = mutate(reference, data, size);
    // The widest skew lets a changed time reach the signature check.
    const int rc =
        w.process(message, with_one_time, 1000, std::numeric_limits<std::uint64_t>::max(), nullptr);
    if (rc == ZV_OK)
        check(message == reference);
    else
        check(rc == ZV_ERR_OPEN);
    return 0;
}
