// Rendezvous records from the DHT: never crash; an endpoint that comes back
// is always public.
#include <cstdint>
#include <cstdlib>

#include "core/zv-rendezvous/rv_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace rv = zv::rendezvous;
    const auto rec = rv::parse_rendezvous_record({data, size});
    if (!rec) return 0;
    const auto endpoint = rv::record_endpoint(*rec, 0, nullptr);
    if (endpoint && !rv::is_public_address(*endpoint)) std::abort();
    const rv::DhtItem items[] = {{1, std::vector<std::uint8_t>(data, data + size)}};
    (void)rv::resolve_items(items, 0, nullptr);
    return 0;
}
