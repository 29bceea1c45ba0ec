// Letter texts and the records they carry, as peers and the main application
// write them: chess letters, wall cards, coin letters, media manifests, the
// outbox plaintext, and every preview made of them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "ZavronaNSE/box/previews.h"
#include "ZavronaNSE/box/records.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"
#include "shared/context.h"

namespace {

zv::shared::Context& context() {
    static auto* settings = new zv::settings::MapSettings();
    static auto* ctx = [] {
        zv::shared::ContextParts p;
        p.settings = settings;
        p.user_defaults = settings;
        p.kind = zv::shared::ExtensionKind::nse;
        p.store = std::make_shared<zv::store::MemoryItemStore>();
        p.containers = zv::container::AppGroupContainers::none();
        p.no_documents_dir = true;
        p.preferred_languages = std::vector<std::string>{"ru"};
        p.resources_dir = std::filesystem::path(ZV_SOURCE_DIR) / "shared" / "resources";
        return new zv::shared::Context(std::move(p));
    }();
    return *ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto& ctx = context();
    if (const auto chess = zv::nse::decodeChessLetter(text)) (void)zv::nse::chessText(ctx, *chess);
    (void)zv::nse::decodeWallCard(text);
    (void)zv::nse::coinAmount(text);
    (void)zv::nse::mediaManifest(text);
    (void)zv::nse::previewText(ctx, text);
    (void)zv::nse::letterPreview(ctx, text);
    (void)zv::nse::entersOverlay(text);
    (void)zv::nse::overlayMediaKind(text);
    (void)zv::nse::decodeOutboxItems(std::span<const uint8_t>(data, size));
    (void)zv::nse::decodeTextMaps(std::span<const uint8_t>(data, size));
    return 0;
}
