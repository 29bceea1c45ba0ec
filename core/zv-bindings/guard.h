#pragma once
// No exception crosses the C interface: an allocation that fails (or any other
// throw beneath an export) becomes the export's failure value.
#include <utility>

namespace zv::bindings {

template <typename R, typename F>
R guarded(R failure, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace zv::bindings
