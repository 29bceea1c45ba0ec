#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv::settings {

// Where the stand-ins read their settings: the process environment in a real
// run, a plain map in tests. An empty value counts as not set.
class Settings {
  public:
    virtual ~Settings() = default;
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class ProcessSettings final : public Settings {
  public:
    std::optional<std::string> get(std::string_view name) const override;
};

class MapSettings final : public Settings {
  public:
    MapSettings() = default;
    explicit MapSettings(const std::map<std::string, std::string>& values)
        : values_(values.begin(), values.end()) {}
    void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
    void erase(const std::string& name) { values_.erase(name); }
    std::optional<std::string> get(std::string_view name) const override;

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

// The process's settings; never destroyed.
const Settings& process_settings();

// HOME, else the password database's entry for the effective user; absent
// when neither gives one.
std::optional<std::filesystem::path> home_directory(const Settings& s);

}  // namespace zv::settings
