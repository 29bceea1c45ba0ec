#pragma once

// A time limit over one connection's work: run() returns once the earliest
// of its deadlines has passed, so `co_await (work() || watchdog.run())` ends
// the work, cancelling whatever it waits for. Used on one strand only.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <variant>

namespace zv::postman {

class Watchdog {
  public:
    using clock = std::chrono::steady_clock;

    explicit Watchdog(const asio::any_io_executor& executor) : timer_(executor) {}

    // The limit of the current step of the work.
    void set(clock::time_point deadline) { move(step_, deadline); }
    void after(clock::duration d) { set(clock::now() + d); }
    // A second limit while a write waits for the peer to read; max when none.
    void set_write(clock::time_point deadline) { move(write_, deadline); }
    void clear_write() { write_ = clock::time_point::max(); }

    asio::awaitable<void> run();

  private:
    void move(clock::time_point& slot, clock::time_point deadline) {
        slot = deadline;
        // An earlier limit than the one slept on wakes the sleeper to re-arm.
        if (deadline < timer_.expiry()) timer_.cancel();
    }
    clock::time_point next() const noexcept { return step_ < write_ ? step_ : write_; }

    asio::steady_timer timer_;
    clock::time_point step_ = clock::time_point::max();
    clock::time_point write_ = clock::time_point::max();
};

// The work's value, or nothing when it did not finish within the limit.
template <typename T>
asio::awaitable<std::optional<T>> within(std::chrono::steady_clock::duration limit,
                                         asio::awaitable<std::optional<T>> work) {
    using namespace asio::experimental::awaitable_operators;
    Watchdog wd(co_await asio::this_coro::executor);
    wd.after(limit);
    auto r = co_await (std::move(work) || wd.run());
    if (r.index() != 0) co_return std::nullopt;
    co_return std::get<0>(std::move(r));
}

}  // namespace zv::postman
