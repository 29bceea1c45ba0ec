#include "share_context.h"

namespace zv::host {

ShareExtensionContext::ShareExtensionContext(std::vector<InputItem> input_items,
                                             std::optional<SendMessageIntent> intent)
    : input_items_(std::move(input_items)), intent_(std::move(intent)) {}

bool ShareExtensionContext::completeRequest() {
    std::function<void()> done;
    {
        std::lock_guard lock(mu_);
        if (completed_) {
            ++extra_calls_;
            if (log_)
                log_("completeRequest called again (" + std::to_string(extra_calls_) +
                     "); the request was already complete");
            return false;
        }
        completed_ = true;
        done = on_complete_;
    }
    if (done) done();
    return true;
}

bool ShareExtensionContext::completed() const {
    std::lock_guard lock(mu_);
    return completed_;
}

void HostNotices::observe(const std::string& name, std::function<void()> f) {
    std::lock_guard lock(mu_);
    observers_.emplace(name, std::move(f));
}

void HostNotices::post(const std::string& name) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mu_);
        auto [a, b] = observers_.equal_range(name);
        for (; a != b; ++a) due.push_back(a->second);
    }
    for (auto& f : due) f();
}

}  // namespace zv::host
