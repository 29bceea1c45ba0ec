// Queue registrations and the Subscribe/Ack plaintext: refused or decoded
// whole, and what decodes encodes back to the same bytes.
#include <cstdint>

#include "core/zv-overlay/muq.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zv::ByteView in(data, size);
    if (const auto g = zv::overlay::decode_queue_registration(in)) {
        const auto back = zv::overlay::encode_queue_registration(*g.value);
        zvfuzz::check(std::equal(back.begin(), back.end(), data));
        zvfuzz::check(g.value->queue_id != g.value->send_address && g.value->capacity != 0);
    }
    if (const auto q = zv::overlay::decode_queue_request(in)) {
        const auto back = zv::overlay::encode_queue_request(*q);
        zvfuzz::check(std::equal(back.begin(), back.end(), data));
    }
    return 0;
}
