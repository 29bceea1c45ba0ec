// The overlay switch: a peer proves its key over this TLS session's channel
// binding, takes its tag, and then exchanges session messages with the peers
// connected at the same time. Other sessions never write to this stream
// themselves: they hand frames to its bounded queue, which its own writer
// drains on its strand, so a peer that stops reading stalls nobody else.
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>

#include "connection.h"
#include "core/zv-entropy/entropy_sources.h"
#include "core/zv-overlay/session.h"
#include "wire.h"

namespace zv::postman {

using namespace asio::experimental::awaitable_operators;

class SessionWriter : public std::enable_shared_from_this<SessionWriter> {
  public:
    SessionWriter(const asio::any_io_executor& strand, std::size_t max_frames,
                  std::size_t max_bytes)
        : strand_(strand), wake_(strand), max_frames_(max_frames), max_bytes_(max_bytes) {}

    // From any thread; a frame that does not fit is dropped.
    // The frame keeps its share of the postman's frame budget until written.
    void enqueue(std::vector<std::uint8_t> frame, ByteBudget::Hold hold) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || queue_.size() >= max_frames_ ||
                frame.size() > max_bytes_ - queued_bytes_)
                return;
            queued_bytes_ += frame.size();
            queue_.push_back(Queued{std::move(frame), std::move(hold)});
            wake = idle_;
            idle_ = false;
        }
        if (wake) asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
        queued_bytes_ = 0;
    }

    asio::awaitable<void> run(TlsStream& s) {
        for (;;) {
            Queued item;
            bool idle = false;
            {
                std::lock_guard lock(mutex_);
                if (closed_) co_return;
                if (queue_.empty()) {
                    idle = idle_ = true;
                } else {
                    item = std::move(queue_.front());
                    queue_.pop_front();
                    queued_bytes_ -= item.frame.size();
                }
            }
            if (idle) {
                wake_.expires_at(asio::steady_timer::time_point::max());
                co_await wake_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
                const auto state = co_await asio::this_coro::cancellation_state;
                if (state.cancelled() != asio::cancellation_type::none) co_return;
                continue;
            }
            if (co_await write_frame(s, item.frame)) co_return;
        }
    }

  private:
    asio::any_io_executor strand_;
    asio::steady_timer wake_;  // on the strand only
    std::size_t max_frames_, max_bytes_;
    std::mutex mutex_;
    struct Queued {
        std::vector<std::uint8_t> frame;
        ByteBudget::Hold hold;
    };
    std::deque<Queued> queue_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
    bool idle_ = false;
};

namespace {

// Forgets the session however it ends.
class Registration {
  public:
    Registration(std::shared_ptr<SessionRegistry> r, overlay::SessionNumber n,
                 std::shared_ptr<SessionWriter> w)
        : registry_(std::move(r)), number_(n), writer_(std::move(w)) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        writer_->close();
        std::lock_guard lock(registry_->mutex);
        overlay::session_unregister(registry_->tables, number_);
        registry_->writers.erase(number_);
    }

  private:
    std::shared_ptr<SessionRegistry> registry_;
    overlay::SessionNumber number_;
    std::shared_ptr<SessionWriter> writer_;
};

asio::awaitable<void> read_messages(TlsStream& s, Watchdog& wd, SessionRegistry& registry,
                                    std::chrono::steady_clock::duration idle) {
    for (;;) {
        wd.after(idle);
        FrameRead f = co_await read_frame(s, &registry.frames);
        if (f.error) co_return;
        const auto message = overlay::parse_session_message(f.payload);
        if (!message) continue;
        std::shared_ptr<SessionWriter> destination;
        {
            std::lock_guard lock(registry.mutex);
            if (const auto d = overlay::route_session_message(registry.tables, *message)) {
                const auto it = registry.writers.find(d->session);
                if (it != registry.writers.end()) {
                    destination = it->second;
                    overlay::set_session_class(f.payload, d->message_class);
                }
            }
        }
        // A queued frame outlives the read: all of it is charged, or it is dropped.
        if (destination && f.charge_whole(registry.frames))
            destination->enqueue(std::move(f.payload), std::move(f.hold));
    }
}

}  // namespace

asio::awaitable<void> run_overlay_session(TlsStream& s, Watchdog& wd,
                                          std::shared_ptr<SessionRegistry> registry,
                                          const PostmanLimits& limits) {
    overlay::MldsaPublicKey key;
    if (co_await read_raw(s, key)) co_return;
    overlay::Id16 server_random;
    if (!entropy::os_random(server_random)) co_return;
    if (co_await write_raw(s, server_random)) co_return;
    overlay::MldsaSignature signature;
    if (co_await read_raw(s, signature)) co_return;
    const auto binding = rendezvous::export_channel_binding(s.native());
    if (!binding) co_return;

    auto writer =
        std::make_shared<SessionWriter>(co_await asio::this_coro::executor,
                                        limits.session_queue_frames, limits.session_queue_bytes);
    overlay::SessionNumber number;
    {
        std::lock_guard lock(registry->mutex);
        number = registry->next_session;
        if (!overlay::account_registration_check(registry->tables, number, key, server_random,
                                                 *binding, signature))
            co_return;
        registry->writers[number] = writer;
        ++registry->next_session;
    }
    Registration registration(registry, number, writer);
    const std::uint8_t accepted[1] = {1};
    if (co_await write_raw(s, accepted)) co_return;
    s.watch_writes(&wd, limits.session_write_stall);
    co_await (read_messages(s, wd, *registry, limits.session_idle_timeout) || writer->run(s));
}

}  // namespace zv::postman
