#include "items.h"

#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::shared {

std::optional<Bytes> sharedItem(Context& ctx, std::string_view name) {
    return ctx.store().read(name);
}

bool setSharedItem(Context& ctx, std::string_view name, std::span<const std::uint8_t> value) {
    return ctx.store().write(name, value);
}

bool setSharedItem(Context& ctx, std::string_view name, std::string_view text) {
    return ctx.store().write(name, text::as_bytes(text));
}

std::optional<std::string> sharedText(Context& ctx, std::string_view name) {
    return itemReader(ctx).text(name);
}

ItemReader itemReader(Context& ctx) {
    return ItemReader(ctx.store());
}

std::vector<std::string> relayBases(const ItemReader& reader) {
    if (auto list = reader.bytes(items::kWakeBases)) {
        if (auto parsed = json::parse(std::span<const std::uint8_t>(*list)))
            if (auto bases = json::string_array(*parsed); bases && !bases->empty()) return *bases;
    }
    if (auto one = reader.text(items::kWakeBase); one && !one->empty()) return {*one};
    return {};
}

std::vector<std::string> relayBases(Context& ctx) {
    return relayBases(itemReader(ctx));
}

std::map<std::string, std::string> loadNoticeAliases(Context& ctx) {
    auto v = sharedItem(ctx, items::kNoticeAliases);
    if (!v) return {};
    auto parsed = json::parse(std::span<const std::uint8_t>(*v));
    if (!parsed) return {};
    return json::string_map(*parsed).value_or(std::map<std::string, std::string>{});
}

std::optional<std::string> resolveAlias(Context& ctx, std::string_view alias) {
    const auto map = loadNoticeAliases(ctx);
    auto it = map.find(std::string(alias));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace zv::shared
