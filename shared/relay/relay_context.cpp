#include "relay_context.h"

#include <thread>

namespace zv::relay {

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
