#include "http/http.h"

#include "dispatch/dispatch.h"

namespace zv::http {

Request json_post(std::string url, std::string_view json, std::chrono::milliseconds timeout) {
    Request r;
    r.method = Method::post;
    r.url = std::move(url);
    r.body.assign(json.begin(), json.end());
    r.headers.emplace_back("content-type", "application/json");
    r.timeout = timeout;
    return r;
}

Result Client::perform(Request request) {
    dispatch::ReplyCell<Result> cell;
    // The client bounds every call by its time-out; the margin covers a
    // completion that is on its way when the time runs out.
    const auto bound = request.timeout + std::chrono::seconds(2);
    auto call = start(std::move(request), [cell](const Result& r) mutable { cell.fulfil(r); });
    if (auto r = cell.wait_for(bound)) return *r;
    call->cancel();
    if (auto r = cell.wait_for(std::chrono::seconds(1))) return *r;
    return Result{Error::timed_out, 0, {}};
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
