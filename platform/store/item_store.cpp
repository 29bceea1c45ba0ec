#include "item_store.h"

namespace zv::store {

bool valid_item_name(std::string_view name) noexcept {
    return !name.empty() && name.size() <= kMaxNameBytes;
}

std::optional<std::filesystem::path> default_store_root(const settings::Settings& s) {
    if (auto dir = s.get("ZAVRONA_KEYCHAIN_DIR")) return std::filesystem::path(*dir);
    if (auto state = s.get("XDG_STATE_HOME"))
        return std::filesystem::path(*state) / "zavrona" / "keychain";
    auto home = settings::home_directory(s);
    if (!home) return std::nullopt;
    return *home / ".local" / "state" / "zavrona" / "keychain";
}

std::optional<Bytes> MemoryItemStore::read(std::string_view name) const {
    std::lock_guard lock(mu_);
    if (!available_ || !valid_item_name(name)) return std::nullopt;
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::optional<SecretBytes> MemoryItemStore::read_secret(std::string_view name) const {
    std::lock_guard lock(mu_);
    if (!available_ || !valid_item_name(name)) return std::nullopt;
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return SecretBytes(it->second.begin(), it->second.end());
}

bool MemoryItemStore::write(std::string_view name, std::span<const std::uint8_t> value) {
    std::lock_guard lock(mu_);
    if (!available_ || !valid_item_name(name) || value.size() > kMaxValueBytes) return false;
    items_.insert_or_assign(std::string(name), Bytes(value.begin(), value.end()));
    return true;
}

bool MemoryItemStore::update(std::string_view name, const ItemChange& change,
                             std::chrono::milliseconds wait) {
    // A flag under a plain mutex rather than a timed mutex, whose timed lock
    // the thread sanitizer cannot follow.
    {
        std::unique_lock lock(update_mu_);
        if (!update_cv_.wait_for(lock, wait, [&] { return !updating_; })) return false;
        updating_ = true;
    }
    struct Done {
        MemoryItemStore& s;
        ~Done() {
            {
                std::lock_guard lock(s.update_mu_);
                s.updating_ = false;
            }
            s.update_cv_.notify_one();
        }
    } done{*this};
    if (!valid_item_name(name)) return false;
    {
        std::lock_guard guard(mu_);
        if (!available_) return false;
    }
    auto next = change(read(name));
    if (!next) return false;
    return write(name, *next);
}

void MemoryItemStore::set_available(bool available) {
    std::lock_guard lock(mu_);
    available_ = available;
}

std::size_t MemoryItemStore::size() const {
    std::lock_guard lock(mu_);
    return items_.size();
}

}  // namespace zv::store
