#include "language.h"

#include <unicode/uloc.h>

#include "items.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::shared {
namespace {

bool supported(std::string_view code) {
    for (const char* s : kSupportedLanguages)
        if (code == s) return true;
    return false;
}

std::string locale_part(const char* id,
                        std::int32_t (*getter)(const char*, char*, std::int32_t, UErrorCode*)) {
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode err = U_ZERO_ERROR;
    getter(id, buf, sizeof buf, &err);
    return U_FAILURE(err) ? std::string() : std::string(buf);
}

}  // namespace

std::string LanguageBundle::localized(std::string_view english) const {
    auto it = table_.find(english);
    return it == table_.end() ? std::string(english) : it->second;
}

std::string appLanguage(Context& ctx) {
    if (auto v = ctx.user_defaults().get("AppLanguage")) return *v;
    {
        std::lock_guard lock(ctx.language.mu);
        if (ctx.language.keychain_language) return *ctx.language.keychain_language;
    }
    const std::string stored = sharedText(ctx, items::kAppLanguage).value_or("");
    std::lock_guard lock(ctx.language.mu);
    ctx.language.keychain_language = stored;
    return stored;
}

std::optional<std::string> systemLanguage(const Context& ctx) {
    const auto& preferred = ctx.preferred_languages();
    const std::string first = preferred.empty() ? "en" : preferred.front();
    char id[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode err = U_ZERO_ERROR;
    std::int32_t parsed = 0;
    uloc_forLanguageTag(first.c_str(), id, sizeof id, &parsed, &err);
    if (U_FAILURE(err)) return std::nullopt;
    const std::string code = locale_part(id, uloc_getLanguage);
    if (code == "en") return "en";
    if (code == "ru") return "ru";
    if (code == "zh") {
        char full[ULOC_FULLNAME_CAPACITY] = {};
        err = U_ZERO_ERROR;
        uloc_addLikelySubtags(id, full, sizeof full, &err);
        if (U_FAILURE(err)) return std::nullopt;
        if (locale_part(full, uloc_getScript) == "Hans") return "zh-Hans";
    }
    return std::nullopt;
}

std::optional<std::map<std::string, std::string, std::less<>>> loadLanguageTable(
    const std::filesystem::path& file) {
    auto bytes = files::read_regular_file(file, 4u << 20);
    if (!bytes) return std::nullopt;
    auto parsed = json::parse(std::span<const std::uint8_t>(*bytes));
    if (!parsed) return std::nullopt;
    auto map = json::string_map(*parsed);
    if (!map) return std::nullopt;
    return std::map<std::string, std::string, std::less<>>(map->begin(), map->end());
}

std::shared_ptr<const LanguageBundle> localizationBundle(Context& ctx) {
    std::string language = appLanguage(ctx);
    if (!supported(language)) language = systemLanguage(ctx).value_or("en");
    {
        std::lock_guard lock(ctx.language.mu);
        if (ctx.language.bundle && ctx.language.bundle_language == language)
            return ctx.language.bundle;
    }
    // No table of the language: the development language's texts, the keys.
    std::map<std::string, std::string, std::less<>> table;
    for (const auto& dir : ctx.resource_dirs())
        if (auto t = loadLanguageTable(dir / (language + ".lproj") / "Localizable.json")) {
            table = std::move(*t);
            break;
        }
    auto bundle = std::make_shared<const LanguageBundle>(language, std::move(table));
    std::lock_guard lock(ctx.language.mu);
    ctx.language.bundle_language = language;
    ctx.language.bundle = bundle;
    return bundle;
}

std::string localized(Context& ctx, std::string_view english) {
    return localizationBundle(ctx)->localized(english);
}

}  // namespace zv::shared
