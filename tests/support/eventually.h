#pragma once

#include <chrono>
#include <thread>

namespace zv::test {

// Waits (really, up to 5 s) until the predicate holds. Only for letting a
// thread reach the state under test, never for measuring time.
template <typename F>
bool eventually(F f) {
    for (int i = 0; i < 5000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace zv::test
