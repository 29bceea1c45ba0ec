#include "watchdog.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zv::postman {

asio::awaitable<void> Watchdog::run() {
    for (;;) {
        const auto limit = next();
        if (clock::now() >= limit) co_return;
        timer_.expires_at(limit);
        co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        // Woken either to re-arm or because the work ended and cancels us.
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
    }
}

}  // namespace zv::postman
