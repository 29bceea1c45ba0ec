#include "nse_context.h"

#include "shared/diary.h"
#include "shared/language.h"

namespace zv::nse {

NseContext::NseContext(NseParts parts)
    : shared_(parts.shared ? parts.shared : &shared::Context::process()),
      center_(parts.center ? std::move(parts.center)
                           : std::make_shared<notifications::MemoryNotificationCenter>()),
      intents_(parts.intents ? std::move(parts.intents)
                             : std::make_shared<intents::FakeIntentHost>()),
      meter_(parts.meter ? parts.meter : &footprint::process_meter()),
      box_(parts.box),
      outstanding_(parts.outstanding ? parts.outstanding : &host::process_outstanding()),
      diary_sink_(std::move(parts.diarySink)),
      timings_(parts.timings) {}

void NseContext::diary(std::string_view event) {
    if (!diary_sink_) return;
    std::string line = "t=" + shared::logTimeString(*shared_);
    line += ' ';
    line += event;
    diary_sink_(line);
}

std::string NseContext::localized(std::string_view english) {
    return shared::localized(*shared_, english);
}

void NseContext::setCurrentRequestId(std::string id) {
    std::lock_guard lock(current_mu_);
    current_request_id_ = std::move(id);
}

std::string NseContext::currentRequestId() const {
    std::lock_guard lock(current_mu_);
    return current_request_id_;
}

void NseContext::setCurrentPipeName(std::string name) {
    std::lock_guard lock(current_mu_);
    current_pipe_name_ = std::move(name);
}

std::string NseContext::currentPipeName() const {
    std::lock_guard lock(current_mu_);
    return current_pipe_name_;
}

dispatch::SerialQueue& NseContext::callNoticeQueue() {
    std::call_once(call_queue_once_, [&] {
        call_queue_ = std::make_unique<dispatch::SerialQueue>("zavrona.callnotice.tokens");
    });
    return *call_queue_;
}

}  // namespace zv::nse
