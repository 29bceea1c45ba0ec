// Any text as a media letter from a peer, with and without the marker: the
// parser answers a JSON object or a well-formed reference, never crashes.
#include <cstdlib>
#include <string>

#include "ZavronaShare/media/manifest_letter.h"
#include "platform/text/json.h"
#include "shared/blob_shelf.h"

namespace {

void check(std::string_view text) {
    const auto parsed = zv::share::parseManifestLetter(text);
    if (!parsed) return;
    if (const auto* ref = std::get_if<zv::share::ManifestReference>(&*parsed)) {
        if (!zv::shared::isBlobId(ref->mref)) std::abort();
    } else {
        const auto& inl = std::get<zv::share::InlineManifest>(*parsed);
        const auto v = zv::json::parse(std::string_view(inl.json));
        if (!v || !v->is_object()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    check(raw);
    check(std::string(zv::share::kManifestMarker) + std::string(raw));
    return 0;
}
