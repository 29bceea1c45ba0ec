#include "notification_service.h"

#include "platform/text/text.h"

namespace zv::nse {

NotificationService::NotificationService(NseContext& ctx) : ctx_(ctx) {}

void NotificationService::didReceiveNotificationRequest(const host::PushRequest& request,
                                                        host::ContentHandler contentHandler) {
    handlePush(ctx_, request, contentHandler, *this);
}

void NotificationService::serviceExtensionTimeWillExpire() {
    expire();
}

void NotificationService::expire() {
    host::ContentHandler handler;
    std::optional<Content> content;
    bool wasReady;
    {
        std::lock_guard lock(fields_mu_);
        wasReady = ready_.has_value();
        handler = handler_;
        content = ready_ ? ready_ : best_;
    }
    ctx_.diary(std::string("expired: ready=") + (wasReady ? "1" : "0"));
    if (!handler || !content) return;
    handler(fillBlankWords(ctx_, *content));
}

void NotificationService::install(host::ContentHandler guarded) {
    std::lock_guard lock(fields_mu_);
    handler_ = std::move(guarded);
}

void NotificationService::setBest(const Content& content) {
    std::lock_guard lock(fields_mu_);
    best_ = content;
}

void NotificationService::setReady(const Content& content) {
    std::lock_guard lock(fields_mu_);
    ready_ = content;
}

std::optional<Content> NotificationService::best() const {
    std::lock_guard lock(fields_mu_);
    return best_;
}

std::optional<Content> NotificationService::ready() const {
    std::lock_guard lock(fields_mu_);
    return ready_;
}

host::ContentHandler NotificationService::guard(host::ContentHandler system, WakeClocks clocks) {
    return [this, system = std::move(system), clocks](const Content& c) {
        handOver(ctx_, c, once_, clocks, system);
    };
}

WakeClocks startClocks(NseContext& ctx) {
    WakeClocks c;
    c.cpuStart = ctx.meter().cpu_micros();
    c.wallStart = ctx.now();
    return c;
}

void handOver(NseContext& ctx, const Content& content, Once& once, const WakeClocks& clocks,
              const host::ContentHandler& system) {
    if (!once.claim()) {
        ctx.diary("hand-over refused: already delivered");
        return;
    }
    const std::int64_t cpuNow = ctx.meter().cpu_micros();
    const std::int64_t cpuMs = cpuNow < clocks.cpuStart ? 0 : (cpuNow - clocks.cpuStart) / 1000;
    auto wallMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now() - clocks.wallStart)
            .count();
    };
    ctx.diary("cost: cpu_ms=" + std::to_string(cpuMs) + " wall_ms=" + std::to_string(wallMs()));
    if (system) system(content);
    ctx.diary("delivered: wall_ms=" + std::to_string(wallMs()));
}

Content fillBlankWords(NseContext& ctx, const Content& content) {
    const bool blankTitle = text::trim_whitespace(content.title).empty();
    const bool blankBody = text::trim_whitespace(content.body).empty();
    if (!blankTitle && !blankBody) return content;
    Content copy = content;
    if (blankTitle) copy.title = "Zavrona";
    if (blankBody) copy.body = ctx.localized("New message");
    ctx.diary(std::string("blank words filled: title=") + (blankTitle ? "1" : "0") +
              " body=" + (blankBody ? "1" : "0"));
    return copy;
}

}  // namespace zv::nse
