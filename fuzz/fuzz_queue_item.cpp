// Queue items handed to a relaying postman: refused or decoded whole, and a
// decoded one encodes back to the same bytes.
#include <cstdint>

#include "core/zv-overlay/muq.h"
#include "e2e_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto item = zv::overlay::decode_queue_item(zv::ByteView(data, size));
    if (item) {
        const auto back = zv::overlay::encode_queue_item(item.value->route_key, item.value->bytes);
        zvfuzz::check(back.size() == size && std::equal(back.begin(), back.end(), data));
    }
    return 0;
}
