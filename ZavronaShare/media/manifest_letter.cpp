#include "manifest_letter.h"

#include "media_key.h"
#include "platform/text/json.h"
#include "platform/text/text.h"
#include "sealing.h"
#include "shared/blob_shelf.h"
#include "shared/letters/wake_payload.h"

namespace zv::share {

ManifestLetter manifestLetterText(MediaEnv& env, std::span<const std::uint8_t> manifestJson) {
    const std::string_view text(reinterpret_cast<const char*>(manifestJson.data()),
                                manifestJson.size());
    if (!text::is_valid_utf8(text)) return {};
    if (kManifestMarker.size() + text.size() <= kInlineLimit)
        return {std::string(kManifestMarker) + std::string(text), {}};
    crypto::SecretKey32 key;
    if (!fillRandom(key.bytes, key.bytes.size())) randomSourceFailed();
    const auto sealed = letters::sealWithFreshNonce(key.span(), manifestJson);
    if (!sealed) return {};
    std::string bid = blobIdHex(*sealed);
    if (!env.upload(bid, *sealed)) return {};
    std::string letter(kManifestMarker);
    letter += "{\"mref\":\"" + bid + "\",\"mk\":\"" + text::base64_encode(key.bytes) + "\"";
    if (const auto parsed = json::parse(text); parsed && parsed->is_object())
        if (const auto sz = json::integer_member(*parsed, "sz"))
            letter += ",\"sz\":" + std::to_string(*sz);
    letter += "}";
    return {std::move(letter), std::move(bid)};
}

std::optional<ParsedManifestLetter> parseManifestLetter(std::string_view text) {
    if (!text.starts_with(kManifestMarker)) return std::nullopt;
    const std::string_view body = text.substr(kManifestMarker.size());
    const auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (!json::member(*parsed, "mref")) return InlineManifest{std::string(body)};
    const auto mref = json::string_member(*parsed, "mref");
    const auto mk = json::string_member(*parsed, "mk");
    if (!mref || !mk || !shared::isBlobId(*mref)) return std::nullopt;
    ManifestReference ref;
    ref.mref = *mref;
    auto key = text::base64_decode(*mk);
    if (!key || key->size() != ref.mk.bytes.size()) {
        if (key) crypto::wipe(key->data(), key->size());
        return std::nullopt;
    }
    std::copy(key->begin(), key->end(), ref.mk.bytes.begin());
    crypto::wipe(key->data(), key->size());
    if (json::member(*parsed, "sz")) {
        ref.sz = json::integer_member(*parsed, "sz");
        if (!ref.sz) return std::nullopt;
    }
    return ref;
}

}  // namespace zv::share
