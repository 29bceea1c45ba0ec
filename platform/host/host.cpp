#include "host.h"

#include <charconv>
#include <memory>
#include <thread>

#include "platform/text/json.h"
#include "platform/text/text.h"

namespace zv::host {
namespace {

using json::Json;
using Steady = std::chrono::steady_clock;

std::optional<std::chrono::milliseconds> millis_setting(const settings::Settings& s,
                                                        std::string_view name) {
    auto v = s.get(name);
    if (!v) return std::nullopt;
    std::int64_t ms = 0;
    auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), ms);
    if (ec != std::errc{} || p != v->data() + v->size() || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// What the request's thread and the watching thread share.
struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    HostReport report;
    Steady::time_point start;
};

}  // namespace

ParsedRequest parse_push_request(std::string_view text) {
    ParsedRequest out;
    auto v = json::parse(text);
    if (!v || !v->is_object()) {
        out.problem = v ? "the request is not a JSON object" : "the request is not JSON";
    } else {
        out.request.identifier = json::string_member(*v, "identifier").value_or("");
        const Json* content = json::member(*v, "content");
        if (content && content->is_object()) {
            auto c = notifications::content_from_json(*content);
            c->attachments.clear();  // a push brings no files of its own
            c->communication.reset();
            // The push's thread may be named as the platform names it.
            if (c->thread.empty())
                c->thread = json::string_member(*content, "threadIdentifier").value_or("");
            out.request.content = std::move(*c);
        } else {
            out.problem = "the request has no content object";
        }
    }
    if (out.request.identifier.empty()) out.request.identifier = text::random_uuid();
    return out;
}

HostTimings timings_from(const settings::Settings& s) {
    HostTimings t;
    if (auto v = millis_setting(s, "ZAVRONA_NSE_EXPIRY_MS")) t.expiry = *v;
    if (auto v = millis_setting(s, "ZAVRONA_NSE_GRACE_MS"))
        t.grace = std::min(*v, std::chrono::milliseconds(4000));
    if (auto v = millis_setting(s, "ZAVRONA_NSE_HARD_STOP_MS")) t.hard_stop = *v;
    return t;
}

void Outstanding::begin() {
    std::lock_guard lock(mu_);
    ++count_;
}

void Outstanding::end() {
    // Notified under the lock: a waiter that sees zero may destroy the
    // counter as soon as it has the lock back.
    std::lock_guard lock(mu_);
    if (count_ > 0) --count_;
    cv_.notify_all();
}

bool Outstanding::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return count_ == 0; });
}

Outstanding& process_outstanding() {
    static auto* o = new Outstanding();
    return *o;
}

std::shared_ptr<http::Call> OutstandingClient::start(http::Request request, http::Completion done) {
    outstanding_.begin();
    return inner_.start(std::move(request), [&outstanding = outstanding_,
                                             done = std::move(done)](const http::Result& r) {
        if (done) done(r);
        outstanding.end();
    });
}

int exit_code(const HostReport& report) {
    if (!report.content) return kExitNoContent;
    if (report.extra_handbacks > 0) return kExitSecondHandback;
    return kExitHandedBack;
}

HostReport run_push(NotificationServiceExtension& service, const PushRequest& request,
                    const HostTimings& timings, Outstanding& outstanding,
                    const std::function<void(const notifications::Content&)>& on_content) {
    // Shared by the threads that may outlive this call (a push past the hard
    // stop), so it is owned jointly.
    auto shared = std::make_shared<Shared>();
    shared->start = Steady::now();

    ContentHandler handler = [shared, on_content](const notifications::Content& c) {
        {
            std::lock_guard lock(shared->mu);
            if (shared->report.content) {
                ++shared->report.extra_handbacks;
                return;
            }
            shared->report.content = c;
            shared->report.to_handback = std::chrono::duration_cast<std::chrono::milliseconds>(
                Steady::now() - shared->start);
        }
        if (on_content) on_content(c);
        shared->cv.notify_all();
    };

    std::thread([&service, request, handler, shared] {
        service.didReceiveNotificationRequest(request, handler);
        {
            std::lock_guard lock(shared->mu);
            shared->report.returned = true;
        }
        shared->cv.notify_all();
    }).detach();

    const auto expiry_at = shared->start + timings.expiry;
    const auto stop_at = shared->start + timings.hard_stop;
    std::unique_lock lock(shared->mu);
    bool expiry_done = false;
    for (;;) {
        if (shared->report.returned && shared->report.content) break;
        const auto now = Steady::now();
        if (now >= stop_at) {
            shared->report.hard_stopped = true;
            break;
        }
        if (!expiry_done && now >= expiry_at) {
            expiry_done = true;
            shared->report.expired = true;
            // On a thread of its own, as the platform calls it, and never
            // waited for: an expiry that blocks must not hold off the hard
            // stop. Its content, when it hands one back, wakes this wait.
            std::thread([&service] { service.serviceExtensionTimeWillExpire(); }).detach();
            continue;
        }
        shared->cv.wait_until(lock, expiry_done ? stop_at : std::min(expiry_at, stop_at));
    }
    HostReport report = shared->report;
    lock.unlock();
    if (!report.hard_stopped) {
        const auto grace_end = std::min(Steady::now() + timings.grace, stop_at);
        report.grace_ran_out = !outstanding.wait_idle_until(grace_end);
    }
    return report;
}

std::string handback_line(const PushRequest& request, const notifications::Content& content) {
    Json line{{"identifier", request.identifier}, {"content", notifications::to_json(content)}};
    return json::dump(line).value_or(
        json::dump(Json{{"identifier", request.identifier}, {"content", Json::object()}})
            .value_or("{}"));
}

}  // namespace zv::host
