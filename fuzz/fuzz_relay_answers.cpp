// What relays and the shared items hand the relay client: a health answer's
// capability list, and the pipe-secret and alias items.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/letters/wake_payload.h"
#include "shared/relay/relay_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)zv::relay::healthCaps(bytes);
    const std::size_t half = size / 2;
    const zv::letters::ItemReader items =
        [&](std::string_view name) -> std::optional<zv::letters::Bytes> {
        if (name == "nsePipeSecrets") return zv::letters::Bytes(data, data + half);
        if (name == "nsePipeAlias") return zv::letters::Bytes(data + half, data + size);
        return std::nullopt;
    };
    (void)zv::letters::pipeSecrets(items, "peer");
    return 0;
}
