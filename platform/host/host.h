#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/notifications/notifications.h"
#include "platform/settings/settings.h"

// The extension host of a notification service: it hands one push request
// to the service, calls its expiry from a timer, takes back the content and
// decides when the process may end.
namespace zv::host {

struct PushRequest {
    std::string identifier;
    notifications::Content content;
};

struct ParsedRequest {
    PushRequest request;
    // Empty when the text was a well-formed request; else why it was not
    // (the request is then an empty content under a fresh identifier).
    std::string problem;
};

// {"identifier": "...", "content": {"title", "subtitle", "body", "badge",
// "sound", "category", "thread", "userInfo"}}. Never fails: a text that is
// not such an object still gives a request, so the push gets its one content.
ParsedRequest parse_push_request(std::string_view text);

using ContentHandler = std::function<void(const notifications::Content&)>;

class NotificationServiceExtension {
  public:
    virtual ~NotificationServiceExtension() = default;
    virtual void didReceiveNotificationRequest(const PushRequest& request,
                                               ContentHandler contentHandler) = 0;
    virtual void serviceExtensionTimeWillExpire() = 0;
};

struct HostTimings {
    std::chrono::milliseconds expiry{28000};
    // How long requests started and not waited for may go on after the push
    // has returned and its content is back.
    std::chrono::milliseconds grace{4000};
    std::chrono::milliseconds hard_stop{30000};
};

// HostTimings from ZAVRONA_NSE_EXPIRY_MS, ZAVRONA_NSE_GRACE_MS (at most 4000)
// and ZAVRONA_NSE_HARD_STOP_MS; unset or unreadable values keep the defaults.
HostTimings timings_from(const settings::Settings& s);

// Work started and not waited for (a diagnostics upload, a receipt): the host
// waits for it within its grace before it ends the process.
class Outstanding {
  public:
    void begin();
    void end();
    // True when nothing was outstanding before the time ran out.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

// The process's counter; never destroyed.
Outstanding& process_outstanding();

// An HTTP client whose calls count as outstanding from their start to their
// completion, so requests nobody waits for (receipts, diagnostics) get the
// host's grace before the process ends. Both must outlive the client.
class OutstandingClient final : public http::Client {
  public:
    OutstandingClient(http::Client& inner, Outstanding& outstanding)
        : inner_(inner), outstanding_(outstanding) {}
    std::shared_ptr<http::Call> start(http::Request request, http::Completion done) override;

  private:
    http::Client& inner_;
    Outstanding& outstanding_;
};

struct HostReport {
    std::optional<notifications::Content> content;  // the first one handed back
    int extra_handbacks = 0;                        // host-detected errors
    bool expired = false;                           // the expiry was called
    bool returned = false;                          // the push call returned
    bool hard_stopped = false;
    bool grace_ran_out = false;
    std::chrono::milliseconds to_handback{0};
};

// Exit codes of the program.
enum ExitCode : int {
    kExitHandedBack = 0,
    kExitUsage = 2,
    kExitNoContent = 3,
    kExitSecondHandback = 4,
};
int exit_code(const HostReport& report);

// Runs one push. The call runs on a thread of the host's; the calling thread
// watches the clock. `on_content` runs once, for the first content handed
// back, at once and on the thread that handed it back. Neither the push nor
// the expiry is waited for past the hard stop: a call that never returns is
// left running then (its thread is leaked; a program ends with _exit), so the
// service must outlive the process's use of it.
HostReport run_push(NotificationServiceExtension& service, const PushRequest& request,
                    const HostTimings& timings, Outstanding& outstanding,
                    const std::function<void(const notifications::Content&)>& on_content);

// The one line the program writes: {"identifier", "content"}.
std::string handback_line(const PushRequest& request, const notifications::Content& content);

}  // namespace zv::host
