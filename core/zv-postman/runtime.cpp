#include "zv-postman/runtime.h"

#include <pthread.h>
#include <signal.h>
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

namespace {

// Enough that blocking calls at the same time rarely share one.
constexpr std::size_t kStrands = 64;

}  // namespace

Runtime::Runtime(unsigned workers) : context_(static_cast<int>(workers)), workers_(workers) {
    strands_.reserve(kStrands);
    for (std::size_t i = 0; i < kStrands; ++i) strands_.push_back(asio::make_strand(context_));
}

bool Runtime::on_worker() noexcept {
    return t_on_worker;
}

bool Runtime::start() {
    guard_.emplace(context_.get_executor());
    try {
        for (unsigned i = 0; i < workers_; ++i) {
            std::thread([this] {
                t_on_worker = true;
                // A write to a peer that has gone must fail with EPIPE, not end
                // the process; the signal is directed at the writing thread.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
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
    if (unavailable()) return nullptr;
    std::call_once(once_, [this] {
        tried_.store(true, std::memory_order_release);
        try {
            runtime_ = builder_();
        } catch (...) {
            runtime_ = nullptr;
        }
    });
    return runtime_;
}

namespace {

RuntimeSlot& process_slot();

// A child of fork has none of the workers: a blocking call there would wait
// for ever, so it fails at once instead.
void forked_child() noexcept {
    process_slot().mark_unavailable();
}

RuntimeSlot& process_slot() {
    // Leaked on purpose: detached workers use it until the process ends.
    static RuntimeSlot* slot = new RuntimeSlot([]() -> Runtime* {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        auto* rt = new Runtime(worker_count(std::getenv(kWorkerCountVariable), online));
        // Workers that did start keep the runtime alive; it is not used.
        if (!rt->start()) return nullptr;
        return rt;
    });
    return *slot;
}

}  // namespace

Runtime* process_runtime() {
    RuntimeSlot& slot = process_slot();
    // Before the build, so no child can inherit a runtime unmarked.
    static const bool fork_guarded = ::pthread_atfork(nullptr, nullptr, &forked_child) == 0;
    if (!fork_guarded) return nullptr;
    return slot.get();
}

bool process_runtime_tried() noexcept {
    return process_slot().tried();
}

bool process_runtime_lost() noexcept {
    return process_slot().unavailable();
}

}  // namespace zv::postman
