#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/container/container.h"
#include "platform/dispatch/dispatch.h"
#include "platform/http/http.h"
#include "platform/netreport/netreport.h"
#include "platform/settings/settings.h"
#include "platform/store/item_store.h"

// The shared layer's process-wide state, in one place: the stand-ins it runs
// on, the identifiers derived once, and its caches and queues.
// A real run uses Context::process(); tests build their own from fakes.
namespace zv::shared {

enum class ExtensionKind { none, share, nse };

struct AppIdentity {
    std::string bundle_id;
    std::string base_id;
    std::string keychain_access_group;
    std::string app_group_id;
};

// What a context is made of. Anything left empty comes from the process's
// settings (see the README for their names).
struct ContextParts {
    const settings::Settings* settings = nullptr;
    // The user defaults; key K is read as the setting ZAVRONA_DEFAULTS_K.
    const settings::Settings* user_defaults = nullptr;
    std::optional<std::string> bundle_id;
    std::optional<ExtensionKind> kind;
    std::shared_ptr<store::ItemStore> store;
    std::optional<container::AppGroupContainers> containers;
    std::optional<std::filesystem::path> documents_dir;
    bool no_documents_dir = false;
    std::shared_ptr<http::Client> http;
    const clock::Clock* clock = nullptr;
    std::shared_ptr<netreport::PathMonitor> path_monitor;
    std::optional<std::vector<std::string>> preferred_languages;
    std::optional<std::filesystem::path> resources_dir;
    std::optional<clock::WallTime> process_start;
};

class LanguageBundle;
struct OutboxCache;  // shared/outbox.h

class Context {
  public:
    explicit Context(ContextParts parts = {});
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    // Made on first use from the process's settings; never destroyed, since
    // detached tasks may still use it while the process ends.
    static Context& process();

    const settings::Settings& settings() const { return *settings_; }
    const settings::Settings& user_defaults() const { return *user_defaults_; }
    const AppIdentity& identity() const { return identity_; }
    ExtensionKind kind() const { return kind_; }
    bool running_as_extension() const { return kind_ != ExtensionKind::none; }
    store::ItemStore& store() { return *store_; }
    const container::AppGroupContainers& containers() const { return containers_; }
    const std::optional<std::filesystem::path>& documents_dir() const { return documents_dir_; }
    http::Client& http() { return *http_; }
    // For work that may outlive the caller (detached reports).
    std::shared_ptr<http::Client> shared_http() const { return http_; }
    const clock::Clock& clock() const { return *clock_; }
    netreport::PathMonitor& path_monitor() { return *path_monitor_; }
    std::shared_ptr<netreport::PathMonitor> shared_path_monitor() const { return path_monitor_; }
    const std::vector<std::string>& preferred_languages() const { return preferred_languages_; }
    const std::vector<std::filesystem::path>& resource_dirs() const { return resource_dirs_; }
    clock::WallTime process_start() const { return process_start_; }

    // The layer's serial queues, made on first use.
    dispatch::SerialQueue& alias_queue();
    dispatch::SerialQueue& log_queue();
    // The main application's kept outbox and key; empty in an extension.
    OutboxCache& outbox_cache() { return *outbox_cache_; }

    // Caches and locks; the source file that uses each one owns its meaning.
    struct LanguageState {
        std::mutex mu;
        std::optional<std::string> keychain_language;
        std::optional<std::string> bundle_language;
        std::shared_ptr<const LanguageBundle> bundle;
    } language;
    struct DiagnosticsState {
        std::mutex salt_mu;
        std::optional<std::string> salt;
        std::mutex cache_mu;
        std::map<std::string, std::string> redaction_cache;
        std::mutex mirror_mu;
    } diagnostics;
    struct DiaryState {
        std::mutex mu;
    } diary;
    struct ShelfState {
        std::once_flag once;
        std::optional<std::filesystem::path> shelf;
    } shelf;

  private:
    const settings::Settings* settings_;
    const settings::Settings* user_defaults_;
    std::unique_ptr<settings::Settings> own_defaults_;
    AppIdentity identity_;
    ExtensionKind kind_;
    std::shared_ptr<store::ItemStore> store_;
    container::AppGroupContainers containers_;
    std::optional<std::filesystem::path> documents_dir_;
    std::shared_ptr<http::Client> http_;
    const clock::Clock* clock_;
    std::shared_ptr<netreport::PathMonitor> path_monitor_;
    std::vector<std::string> preferred_languages_;
    std::vector<std::filesystem::path> resource_dirs_;
    clock::WallTime process_start_;

    std::once_flag alias_once_, log_once_;
    std::unique_ptr<dispatch::SerialQueue> alias_queue_, log_queue_;
    std::unique_ptr<OutboxCache> outbox_cache_;
};

// POSIX locale names ("zh_CN.UTF-8") as language tags ("zh-CN"); "C" and
// "POSIX" name no language.
std::optional<std::string> language_tag_from_locale(std::string_view locale);

}  // namespace zv::shared
