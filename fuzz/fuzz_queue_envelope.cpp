// Queue envelopes from a peer: refused or decoded whole, and a decoded one
// encodes back to the same bytes.
#include <cstdint>

#include "core/zv-overlay/muq.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zv::ByteView in(data, size);
    const auto e = zv::overlay::decode_queue_envelope(in);
    if (e) {
        const auto back = zv::overlay::encode_queue_envelope(*e.value);
        zvfuzz::check(back.size() == size && std::equal(back.begin(), back.end(), data));
    }
    return 0;
}
