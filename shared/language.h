#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context.h"

// The user's language for every text the extensions show, and the tables the
// texts are looked up in.
namespace zv::shared {

inline constexpr const char* kSupportedLanguages[] = {"en", "ru", "zh-Hans"};

// One language's table, keyed by the English text; a missing key shows the key.
class LanguageBundle {
  public:
    LanguageBundle(std::string language, std::map<std::string, std::string, std::less<>> table)
        : language_(std::move(language)), table_(std::move(table)) {}
    const std::string& language() const noexcept { return language_; }
    std::string localized(std::string_view english) const;
    bool has(std::string_view english) const { return table_.count(english) != 0; }

  private:
    std::string language_;
    std::map<std::string, std::string, std::less<>> table_;
};

// The chosen language as stored: the user default "AppLanguage", else the
// shared item (read once per process); empty when neither holds one.
std::string appLanguage(Context& ctx);
// "en", "ru" or "zh-Hans" from the first preferred language, else absent.
std::optional<std::string> systemLanguage(const Context& ctx);
// The table of the effective language; the same object while that language
// stays the same.
std::shared_ptr<const LanguageBundle> localizationBundle(Context& ctx);
std::string localized(Context& ctx, std::string_view english);

// The table file of a language folder ("ru.lproj/Localizable.json"); absent
// when missing or not a JSON object of texts.
std::optional<std::map<std::string, std::string, std::less<>>> loadLanguageTable(
    const std::filesystem::path& file);

}  // namespace zv::shared
