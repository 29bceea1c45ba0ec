#include "zv-postman/runtime.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zv::postman {
namespace {

thread_local bool t_on_worker = false;

// A count so large is a typing slip, not a wish; it is taken as the processors.
constexpr unsigned kMaxWorkers = 1024;

}  // namespace

unsigned worker_count(const char* variable, long online_processors) noexcept {
    if (variable != nullptr) {
        const char* p = variable;
        if (*p == '+') ++p;
        const char* end = p + std::strlen(p);
        unsigned n = 0;
        const auto [stop, ec] = std::from_chars(p, end, n);
        if (ec == std::errc() && stop == end && p != end && n > 0 && n <= kMaxWorkers) return n;
    }
    return online_processors > 0
               ? static_cast<unsigned>(std::min<long>(online_processors, kMaxWorkers))
               : 1;
}

Runtime::Runtime(unsigned workers) : context_(static_cast<int>(workers)), workers_(workers) {}

bool Runtime::on_worker() noexcept {
    return t_on_worker;
}

bool Runtime::start() {
    guard_.emplace(context_.get_executor());
    try {
        for (unsigned i = 0; i < workers_; ++i) {
            std::thread([this] {
                t_on_worker = true;
                for (;;) {
                    try {
                        context_.run();
                        return;
                    } catch (...) {
                        // A handler that threw must not take the worker with it.
                    }
                }
            }).detach();
        }
    } catch (...) {
        return false;
    }
    return true;
}

Runtime* RuntimeSlot::get() {
    std::call_once(once_, [this] {
        try {
            runtime_ = builder_();
        } catch (...) {
            runtime_ = nullptr;
        }
    });
    return runtime_;
}

Runtime* process_runtime() {
    // Leaked on purpose: detached workers use it until the process ends.
    static RuntimeSlot* slot = new RuntimeSlot([]() -> Runtime* {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        auto* rt = new Runtime(worker_count(std::getenv(kWorkerCountVariable), online));
        // Workers that did start keep the runtime alive; it is not used.
        if (!rt->start()) return nullptr;
        return rt;
    });
    return slot->get();
}

}  // namespace zv::postman
