// What relays and the shared items hand the relay client: a health answer's
// capability list, the pipe-secret and alias items, and relay base URLs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/url.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/relay_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)zv::relay::healthCaps(bytes);
    const std::size_t half = size / 2;
    zv::store::MemoryItemStore items;
    items.write(zv::shared::items::kNsePipeSecrets, bytes.first(half));
    items.write(zv::shared::items::kNsePipeAlias, bytes.subspan(half));
    (void)zv::letters::pipeSecrets(zv::shared::ItemReader(items), "peer");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = zv::http::parse_url(text)) (void)zv::http::is_loopback_host(url->host);
    return 0;
}
