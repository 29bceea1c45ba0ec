#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "nse_context.h"
#include "platform/host/host.h"

// The principal class of the notification service: it takes one push,
// lets the push road compose the notification, and hands exactly one
// content back, whichever of the road and the expiry gets there first.
namespace zv::nse {

// The clocks of one wake, taken at arrival.
struct WakeClocks {
    std::int64_t cpuStart = 0;
    clock::WallTime wallStart;
};

// Lets the first hand-over through.
class Once {
  public:
    // True for the first caller only.
    bool claim() {
        std::lock_guard g(lock);
        const bool was = done;
        done = true;
        return !was;
    }

  private:
    std::mutex lock;
    bool done = false;
};

class NotificationService final : public host::NotificationServiceExtension {
  public:
    explicit NotificationService(NseContext& ctx);

    void didReceiveNotificationRequest(const host::PushRequest& request,
                                       host::ContentHandler contentHandler) override;
    void serviceExtensionTimeWillExpire() override;
    void expire();

    // What the push road uses of the instance. Every read and write of the
    // handler, the working copy and the ready content holds one lock, so an
    // expiry on another thread sees either the old or the new content whole.
    void install(host::ContentHandler guarded);
    void setBest(const Content& content);
    void setReady(const Content& content);
    std::optional<Content> best() const;
    std::optional<Content> ready() const;
    // Runs the edit with the lock held: an expiry meanwhile waits for it and
    // then hands over what the edit left.
    template <typename F>
    void edit(F&& f) {
        std::lock_guard lock(fields_mu_);
        f(best_, ready_);
    }

    // The guarded handler: through handOver with this instance's clocks.
    host::ContentHandler guard(host::ContentHandler system, WakeClocks clocks);
    Once& once() { return once_; }
    NseContext& context() { return ctx_; }

  private:
    NseContext& ctx_;
    mutable std::mutex fields_mu_;
    host::ContentHandler handler_;
    std::optional<Content> best_;
    std::optional<Content> ready_;
    Once once_;
};

WakeClocks startClocks(NseContext& ctx);
void handOver(NseContext& ctx, const Content& content, Once& once, const WakeClocks& clocks,
              const host::ContentHandler& system);
Content fillBlankWords(NseContext& ctx, const Content& content);

// The whole push, from arrival to the last follow-up job (the push road).
void handlePush(NseContext& ctx, const host::PushRequest& request,
                const host::ContentHandler& system, NotificationService& instance);

}  // namespace zv::nse
