#pragma once

// The one asynchronous runtime of the process and the frame through which a
// blocking export runs its asynchronous body to completion: an io_context
// with detached worker threads, built on first use and never destroyed.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace zv::postman {

// The environment variable that sets the number of worker threads.
constexpr char kWorkerCountVariable[] = "ZV_RUNTIME_WORKERS";

// A decimal count above zero with an optional leading '+'; anything else
// (unset, zero, not a number, trailing text) falls back to the online
// processors, and to 1 when they cannot be told.
unsigned worker_count(const char* variable, long online_processors) noexcept;

class Runtime {
  public:
    explicit Runtime(unsigned workers);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() noexcept { return context_; }
    unsigned workers() const noexcept { return workers_; }
    // Whether the calling thread is one of the runtime's workers.
    static bool on_worker() noexcept;

    // Starts the workers; false when a thread could not be made.
    bool start();

  private:
    asio::io_context context_;
    unsigned workers_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
};

// Holds a runtime or the mark "unavailable"; the builder runs at most once,
// and threads arriving meanwhile wait for it. Tests make their own slots.
class RuntimeSlot {
  public:
    using Builder = std::function<Runtime*()>;
    explicit RuntimeSlot(Builder builder) : builder_(std::move(builder)) {}
    Runtime* get();

  private:
    Builder builder_;
    std::once_flag once_;
    Runtime* runtime_ = nullptr;
};

// The process runtime, or nullptr when it could not be built (never retried).
Runtime* process_runtime();

// Runs the body on a strand of its own and waits for it. Absent when the
// caller is a worker of the runtime (it would wait on itself) or the body
// ended by an exception; no exception leaves.
template <typename T>
std::optional<T> run_blocking(Runtime& runtime, asio::awaitable<T> body) noexcept {
    if (Runtime::on_worker()) return std::nullopt;
    try {
        auto done = std::make_shared<std::promise<std::optional<T>>>();
        auto result = done->get_future();
        asio::co_spawn(asio::make_strand(runtime.context()), std::move(body),
                       [done](std::exception_ptr e, T value) {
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

}  // namespace zv::postman
