#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "box_services.h"
#include "platform/dispatch/dispatch.h"
#include "platform/footprint/footprint.h"
#include "platform/host/host.h"
#include "platform/intents/intents.h"
#include "platform/notifications/notifications.h"
#include "shared/context.h"
#include "shared/relay/relay_call.h"
#include "timings.h"

// The notification service's process-wide state in one place: the stand-ins
// it runs on, the box services, its timings, the values the push road sets
// for the others to read, and its locks and queues.
namespace zv::nse {

struct NseParts {
    shared::Context* shared = nullptr;
    std::shared_ptr<notifications::NotificationCenter> center;
    std::shared_ptr<intents::IntentHost> intents;
    footprint::Meter* meter = nullptr;
    BoxServices* box = nullptr;
    host::Outstanding* outstanding = nullptr;
    // Takes one whole diary line ("t=HH:mm:ss event").
    std::function<void(std::string_view)> diarySink;
    Timings timings;
};

class NseContext {
  public:
    explicit NseContext(NseParts parts);
    NseContext(const NseContext&) = delete;
    NseContext& operator=(const NseContext&) = delete;

    shared::Context& shared() { return *shared_; }
    notifications::NotificationCenter& center() { return *center_; }
    std::shared_ptr<notifications::NotificationCenter> sharedCenter() const { return center_; }
    intents::IntentHost& intents() { return *intents_; }
    footprint::Meter& meter() { return *meter_; }
    BoxServices& box() { return *box_; }
    host::Outstanding& outstanding() { return *outstanding_; }
    const Timings& timings() const { return timings_; }
    clock::WallTime now() const { return shared_->clock().wall(); }

    // One diary line: "t=", the time of day in UTC, a space and the event
    // (the log channels are in service/log_channels.h).
    void diary(std::string_view event);
    // The user text in the app language.
    std::string localized(std::string_view english);

    // Set by the push road, read by the notice state and the chat titles.
    void setCurrentRequestId(std::string id);
    std::string currentRequestId() const;
    void setCurrentPipeName(std::string name);
    std::string currentPipeName() const;

    // Every access to the call seeds holds this lock.
    std::mutex& callSeedsLock() { return call_seeds_mu_; }
    // Every change of the call-notice tokens runs on this queue.
    dispatch::SerialQueue& callNoticeQueue();

  private:
    shared::Context* shared_;
    std::shared_ptr<notifications::NotificationCenter> center_;
    std::shared_ptr<intents::IntentHost> intents_;
    footprint::Meter* meter_;
    BoxServices* box_;
    host::Outstanding* outstanding_;
    std::function<void(std::string_view)> diary_sink_;
    Timings timings_;

    mutable std::mutex current_mu_;
    std::string current_request_id_;
    std::string current_pipe_name_;
    std::mutex call_seeds_mu_;
    std::once_flag call_queue_once_;
    std::unique_ptr<dispatch::SerialQueue> call_queue_;
};

// Diary lines quote ids by their first user-perceived characters.
inline std::string mid8(std::string_view mid) {
    return relay::prefixChars(mid, 8);
}
inline std::string conv10(std::string_view conv) {
    return relay::prefixChars(conv, 10);
}

}  // namespace zv::nse
