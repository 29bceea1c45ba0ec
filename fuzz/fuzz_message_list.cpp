// Message lists a client reads from a postman: refused or read whole, and a
// list that reads encodes back to the same bytes.
#include <cstdint>

#include "core/zv-overlay/muq.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto list = zv::overlay::decode_u16_list(zv::ByteView(data, size));
    if (list) {
        const auto back = zv::overlay::encode_u16_list(*list.value);
        zvfuzz::check(back.size() == size && std::equal(back.begin(), back.end(), data));
    }
    return 0;
}
