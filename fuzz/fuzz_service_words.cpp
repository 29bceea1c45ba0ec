// Any bytes as a letter text of the push road: room, call and ring words,
// silent words and the word filter never crash, whatever JSON follows the
// marker.
#include <cstdint>
#include <memory>
#include <string>

#include "ZavronaNSE/service/content_filter.h"
#include "ZavronaNSE/service/live_box.h"
#include "ZavronaNSE/service/notice_state.h"
#include "ZavronaNSE/service/room_call.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"

namespace {

struct World {
    zv::settings::MapSettings settings;
    std::unique_ptr<zv::shared::Context> shared;
    zv::nse::LiveBox box;
    std::unique_ptr<zv::nse::NseContext> ctx;
    World() {
        zv::shared::ContextParts parts;
        parts.settings = &settings;
        parts.user_defaults = &settings;
        parts.kind = zv::shared::ExtensionKind::nse;
        parts.store = std::make_shared<zv::store::MemoryItemStore>();
        parts.containers = zv::container::AppGroupContainers::none();
        shared = std::make_unique<zv::shared::Context>(parts);
        zv::nse::NseParts p;
        p.shared = shared.get();
        p.box = &box;
        ctx = std::make_unique<zv::nse::NseContext>(std::move(p));
        box.attach(*ctx);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* w = new World();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The same bytes bare and behind each marker the road reads.
    for (const char* code : {"", "GR", "MC", "RG", "DL"}) {
        const std::string text = *code ? zv::nse::letterMarker(code) + input : input;
        (void)zv::nse::roomNoticeText(*w->ctx, text, true);
        (void)zv::nse::roomKeyOf(text);
        (void)zv::nse::groupWordSignal(text);
        (void)zv::nse::roomConversationOf(text);
        (void)zv::nse::isSilentWord(*w->ctx, text);
        (void)zv::nse::ZavronaContentFilter::containsBlockedWord(text);
    }
    (void)zv::nse::bellNoticeId(input);
    return 0;
}
