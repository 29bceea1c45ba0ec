#pragma once

// The one asynchronous runtime of the process and the frame through which a
// blocking export runs its asynchronous body to completion: an io_context
// with detached worker threads, built on first use and never destroyed.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zv::postman {

// The environment variable that sets the number of worker threads.
constexpr char kWorkerCountVariable[] = "ZV_RUNTIME_WORKERS";

// A decimal count above zero with an optional leading '+'; anything else
// (unset, zero, not a number, trailing text) falls back to the processors
// the process can use, and to 1 when they cannot be told.
unsigned worker_count(const char* variable, long usable_processors) noexcept;

// Where the cgroup CPU quota is read: the cgroup file system and the
// process's own membership list. Tests point both at a tree of their own.
struct CgroupPaths {
    const char* root = "/sys/fs/cgroup";
    const char* self = "/proc/self/cgroup";
};

// Processors a quota allows: cgroup v2 "cpu.max" text ("200000 100000" is
// two; "max 100000" no limit) or v1 quota and period in microseconds;
// rounded up, 0 for no limit or text that does not parse.
unsigned quota_processors(std::string_view quota, std::string_view period) noexcept;

// The processors the calling thread may run on (its affinity), bounded by
// the CPU quota of its cgroup and every cgroup above it; on a machine the
// process shares, this is what the online processors mean to it. 0 when
// nothing can be told.
unsigned usable_processors(const CgroupPaths& paths = {}) noexcept;

// Each worker runs an event loop of its own; work is dealt to them in turn.
// What starts on a worker's loop (a connection, a blocking call's body) stays
// there, its sockets polled and its handlers run by that one thread: one queue
// and lock shared by all workers made every wake-up contend for it.
class Runtime {
  public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    explicit Runtime(unsigned workers);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The next worker's loop, in turn.
    asio::io_context& context() noexcept {
        return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
    }
    unsigned workers() const noexcept { return static_cast<unsigned>(contexts_.size()); }
    // Whether the calling thread is one of the runtime's workers.
    static bool on_worker() noexcept;

    // Starts the workers; false when a thread could not be made.
    bool start();

    // One of a fixed set of strands made with the runtime, spread over the
    // workers' loops: a blocking call makes none of its own, since asio cannot
    // unwind the making of a strand that runs out of memory.
    Strand strand() noexcept {
        return strands_[next_strand_.fetch_add(1, std::memory_order_relaxed) % strands_.size()];
    }

  private:
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::atomic<unsigned> next_{0};
    std::vector<Strand> strands_;
    std::atomic<std::size_t> next_strand_{0};
};

// Holds a runtime or the mark "unavailable"; the builder runs at most once,
// and threads arriving meanwhile wait for it. Tests make their own slots.
class RuntimeSlot {
  public:
    using Builder = std::function<Runtime*()>;
    explicit RuntimeSlot(Builder builder) : builder_(std::move(builder)) {}
    Runtime* get();
    // Whether a build was attempted, without attempting one.
    bool tried() const noexcept { return tried_.load(std::memory_order_acquire); }
    // From now on the slot says "unavailable", whatever it held; for a forked
    // child, which has the runtime's memory but none of its threads.
    void mark_unavailable() noexcept { unavailable_.store(true, std::memory_order_release); }
    bool unavailable() const noexcept { return unavailable_.load(std::memory_order_acquire); }

  private:
    Builder builder_;
    std::once_flag once_;
    std::atomic<bool> tried_{false};
    std::atomic<bool> unavailable_{false};
    Runtime* runtime_ = nullptr;
};

// The process runtime, or nullptr when it could not be built (never retried).
Runtime* process_runtime();
// Whether anything has asked for the process runtime yet.
bool process_runtime_tried() noexcept;
// Whether this process is a child forked after the runtime was built: its
// handles from the parent must be let go of without touching the runtime.
bool process_runtime_lost() noexcept;

// Runs the body on the executor (run_blocking: on a strand of its own) and waits for it. Absent
// when the caller is a worker of the runtime (it would wait on itself) or the body ended by an
// exception; no exception leaves.
template <typename T, typename Executor>
std::optional<T> run_blocking_on(const Executor& executor, asio::awaitable<T> body) noexcept {
    if (Runtime::on_worker()) return std::nullopt;
    try {
        auto done = std::make_shared<std::promise<std::optional<T>>>();
        auto result = done->get_future();
        asio::co_spawn(executor, std::move(body), [done](std::exception_ptr e, T value) {
            if (e)
                done->set_value(std::nullopt);
            else
                done->set_value(std::move(value));
        });
        return result.get();
    } catch (...) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> run_blocking(Runtime& runtime, asio::awaitable<T> body) noexcept {
    return run_blocking_on(runtime.strand(), std::move(body));
}

}  // namespace zv::postman
