#include "context.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "identity.h"
#include "outbox.h"

namespace zv::shared {

namespace {

// User defaults as settings: key K is the setting ZAVRONA_DEFAULTS_K.
class PrefixedSettings final : public settings::Settings {
  public:
    explicit PrefixedSettings(const settings::Settings& base) : base_(base) {}
    std::optional<std::string> get(std::string_view name) const override {
        return base_.get("ZAVRONA_DEFAULTS_" + std::string(name));
    }

  private:
    const settings::Settings& base_;
};

std::vector<std::string> preferred_from_settings(const settings::Settings& s) {
    std::vector<std::string> out;
    if (auto list = s.get("LANGUAGE")) {
        std::istringstream in(*list);
        for (std::string item; std::getline(in, item, ':');)
            if (auto tag = language_tag_from_locale(item)) out.push_back(*tag);
    }
    if (!out.empty()) return out;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = s.get(name)) {
            if (auto tag = language_tag_from_locale(*v)) out.push_back(*tag);
            break;
        }
    return out;
}

// The kernel's start time of this process: boot time plus the start tick.
clock::WallTime read_process_start(const clock::Clock& c) {
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    std::ifstream boot_file("/proc/stat");
    std::string line;
    long long boot = -1;
    while (std::getline(boot_file, line))
        if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
    const std::size_t close = stat.rfind(')');
    if (boot < 0 || close == std::string::npos) return c.wall();
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    // Field 22 of the record; the text after ")" starts at field 3.
    for (int i = 3; i <= 22 && fields >> f; ++i) {
    }
    long long ticks = 0;
    try {
        ticks = std::stoll(f);
    } catch (const std::exception&) {
        return c.wall();
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return c.wall();
    return clock::from_unix_millis(boot * 1000 + ticks * 1000 / hz);
}

}  // namespace

std::optional<std::string> language_tag_from_locale(std::string_view locale) {
    std::string s(locale.substr(0, locale.find_first_of(".@")));
    if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
    for (auto& c : s)
        if (c == '_') c = '-';
    return s;
}

Context::Context(ContextParts parts)
    : settings_(parts.settings ? parts.settings : &settings::process_settings()),
      containers_(container::AppGroupContainers::none()),
      outbox_cache_(std::make_unique<OutboxCache>()) {
    if (parts.user_defaults != nullptr) {
        user_defaults_ = parts.user_defaults;
    } else {
        own_defaults_ = std::make_unique<PrefixedSettings>(*settings_);
        user_defaults_ = own_defaults_.get();
    }

    identity_.bundle_id =
        parts.bundle_id ? *parts.bundle_id : settings_->get("ZAVRONA_BUNDLE_ID").value_or("");
    identity_.base_id = deriveBaseId(identity_.bundle_id.empty()
                                         ? std::nullopt
                                         : std::optional<std::string_view>(identity_.bundle_id));
    identity_.keychain_access_group =
        std::string(ZV_SIGNING_TEAM_ID) + "." + identity_.base_id + ".shared";
    identity_.app_group_id = "group." + identity_.base_id;

    if (parts.kind) {
        kind_ = *parts.kind;
    } else {
        const auto k = settings_->get("ZAVRONA_EXTENSION").value_or("");
        kind_ = k == "share" ? ExtensionKind::share
                : k == "nse" ? ExtensionKind::nse
                             : ExtensionKind::none;
    }

    if (parts.store) {
        store_ = std::move(parts.store);
    } else if (auto root = store::default_store_root(*settings_)) {
        store_ = std::make_shared<store::FileItemStore>(*root, identity_.keychain_access_group);
    } else {
        auto none = std::make_shared<store::MemoryItemStore>();
        none->set_available(false);
        store_ = std::move(none);
    }

    containers_ = parts.containers
                      ? *parts.containers
                      : container::AppGroupContainers(container::default_groups_root(*settings_));
    if (!parts.no_documents_dir)
        documents_dir_ = parts.documents_dir
                             ? parts.documents_dir
                             : container::default_documents_dir(
                                   *settings_, identity_.bundle_id.empty() ? identity_.base_id
                                                                           : identity_.bundle_id);

    http_ = parts.http
                ? std::move(parts.http)
                : std::shared_ptr<http::Client>(&http::process_client(), [](http::Client*) {});
    clock_ = parts.clock ? parts.clock : &clock::system_clock();
    path_monitor_ = parts.path_monitor ? std::move(parts.path_monitor)
                                       : std::make_shared<netreport::SystemPathMonitor>();
    preferred_languages_ = parts.preferred_languages ? *parts.preferred_languages
                                                     : preferred_from_settings(*settings_);

    if (parts.resources_dir) {
        resource_dirs_.push_back(*parts.resources_dir);
    } else {
        if (auto d = settings_->get("ZAVRONA_RESOURCES_DIR")) resource_dirs_.emplace_back(*d);
        resource_dirs_.emplace_back(ZV_RESOURCES_DEFAULT);
        resource_dirs_.emplace_back(ZV_RESOURCES_SOURCE);
    }
    process_start_ = parts.process_start ? *parts.process_start : read_process_start(*clock_);
}

Context::~Context() = default;

Context& Context::process() {
    static Context* c = new Context();
    return *c;
}

dispatch::SerialQueue& Context::alias_queue() {
    std::call_once(alias_once_, [this] {
        alias_queue_ = std::make_unique<dispatch::SerialQueue>("zavrona.notice.alias");
    });
    return *alias_queue_;
}

dispatch::SerialQueue& Context::log_queue() {
    std::call_once(log_once_, [this] {
        log_queue_ =
            std::make_unique<dispatch::SerialQueue>("zavrona.log", dispatch::Priority::utility);
    });
    return *log_queue_;
}

}  // namespace zv::shared
