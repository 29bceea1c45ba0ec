#include "http.h"

#include <span>

#include "platform/dispatch/dispatch.h"

namespace zv::http {

Request json_post(std::string url, std::string_view json, std::chrono::milliseconds timeout) {
    Request r;
    r.method = Method::post;
    r.url = std::move(url);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    r.body.assign(bytes.begin(), bytes.end());
    r.headers.emplace_back("content-type", "application/json");
    r.timeout = timeout;
    return r;
}

void Cancel::cancel() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        if (cancelled_) return;
        cancelled_ = true;
        wake = wake_;
    }
    if (wake) wake();
}

bool Cancel::cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
}

bool Cancel::attach(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    wake_ = std::move(wake);
    return true;
}

void Cancel::detach() {
    std::lock_guard lock(mu_);
    wake_ = nullptr;
}

Result Client::perform(Request request, const std::shared_ptr<Cancel>& cancel) {
    if (cancel && cancel->cancelled()) return Result{Error::cancelled, 0, {}};
    dispatch::ReplyCell<Result> cell;
    // The client bounds every call by its time-out; the margin covers a
    // completion that is on its way when the time runs out.
    const auto bound = request.timeout + std::chrono::seconds(2);
    auto call = start(std::move(request), [cell](const Result& r) mutable { cell.fulfil(r); });
    if (cancel && !cancel->attach([call] { call->cancel(); })) call->cancel();
    auto r = cell.wait_for(bound);
    if (!r) {
        call->cancel();
        r = cell.wait_for(std::chrono::seconds(1));
    }
    if (cancel) cancel->detach();
    return r ? *r : Result{Error::timed_out, 0, {}};
}

Result Client::post(std::string url, std::string_view json, std::chrono::milliseconds timeout,
                    bool fresh_connection) {
    Request r = json_post(std::move(url), json, timeout);
    r.fresh_connection = fresh_connection;
    return perform(std::move(r));
}

Result Client::get(std::string url, std::chrono::milliseconds timeout) {
    Request r;
    r.method = Method::get;
    r.url = std::move(url);
    r.timeout = timeout;
    return perform(std::move(r));
}

namespace {

class FakeCall final : public Call {
  public:
    void cancel() override {}
};

}  // namespace

std::shared_ptr<Call> FakeClient::start(Request request, Completion done) {
    {
        std::lock_guard lock(mu_);
        seen_.push_back(request);
    }
    dispatch::startDetachedTask([handler = handler_, request = std::move(request),
                                 done = std::move(done)] { done(handler(request)); });
    return std::make_shared<FakeCall>();
}

std::vector<Request> FakeClient::requests() const {
    std::lock_guard lock(mu_);
    return seen_;
}

}  // namespace zv::http
