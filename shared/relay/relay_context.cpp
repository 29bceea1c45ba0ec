#include "shared/relay/relay_context.h"

#include <thread>

namespace zv::relay {

void CancelFlag::cancel() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
        std::lock_guard lock(mu_);
        if (cancelled_.exchange(true)) return;
        hooks.swap(hooks_);
    }
    cv_.notify_all();
    for (auto& [id, f] : hooks) f();
}

bool CancelFlag::sleep_for(std::chrono::nanoseconds d) const {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return cancelled(); });
}

std::uint64_t CancelFlag::on_cancel(std::function<void()> f) const {
    {
        std::lock_guard lock(mu_);
        if (!cancelled()) {
            const std::uint64_t id = next_id_++;
            hooks_.emplace(id, std::move(f));
            return id;
        }
    }
    f();
    return 0;
}

void CancelFlag::forget(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    hooks_.erase(id);
}

Bases RelayDoors::copy() const {
    std::lock_guard lock(mu_);
    return doors_;
}

void RelayDoors::replace(Bases doors) {
    std::lock_guard lock(mu_);
    doors_ = std::move(doors);
}

RelayDoors& processRelayDoors() {
    static RelayDoors* doors = new RelayDoors();
    return *doors;
}

void RelayContext::back_off(std::chrono::milliseconds d, const CancelFlag* cancel) const {
    if (pause) {
        pause(d, cancel);
    } else if (cancel != nullptr) {
        cancel->sleep_for(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

}  // namespace zv::relay
