#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings/settings.h"
#include "url.h"

// HTTPS calls to the relays, in place of the platform's URL sessions.
namespace zv::http {

using Bytes = std::vector<std::uint8_t>;

enum class Method { get, post };

struct Request {
    Method method = Method::post;
    std::string url;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole call, from the start of the connection to the last byte.
    std::chrono::milliseconds timeout{5000};
    // A connection of its own, closed after the call (an "ephemeral session").
    bool fresh_connection = false;
    std::size_t max_response_bytes = 4u << 20;
};

// A POST of a JSON body with the one header relays expect.
Request json_post(std::string url, std::string_view json, std::chrono::milliseconds timeout);

enum class Error {
    none,
    invalid_url,  // not a URL, or a scheme or host the client refuses
    timed_out,
    transport,  // no connection, TLS failure, or an answer that is not HTTP
    too_large,  // the answer passed the request's cap
    cancelled,
};

struct Result {
    Error error = Error::none;
    long status = 0;  // set only when error is none
    Bytes body;
    bool ok() const noexcept { return error == Error::none; }
};

// One call in flight. Cancelling completes it with Error::cancelled unless it
// completed already; the completion runs exactly once either way.
class Call {
  public:
    virtual ~Call() = default;
    virtual void cancel() = 0;
};

// Ends a waited-for call from another thread: at once while it runs, before
// it starts when it has not. Shared, so that whoever cancels may hold it
// longer than the call lasts.
class Cancel {
  public:
    void cancel();
    bool cancelled() const;
    // For clients: `wake` ends the running call's wait; it runs on cancel
    // (at once when cancelled already) until `detach`. False when cancelled
    // already.
    bool attach(std::function<void()> wake);
    void detach();

  private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    std::function<void()> wake_;
};

using Completion = std::function<void(const Result&)>;

class Client {
  public:
    virtual ~Client() = default;
    // Starts the call; the completion runs once, on another thread.
    virtual std::shared_ptr<Call> start(Request request, Completion done) = 0;
    // Runs the call and waits for it; the request's own time-out bounds the
    // wait, and `cancel` (when given) may end it early.
    virtual Result perform(Request request, const std::shared_ptr<Cancel>& cancel);
    Result perform(Request request) { return perform(std::move(request), nullptr); }
    // A JSON POST and a GET, waited for.
    Result post(std::string url, std::string_view json, std::chrono::milliseconds timeout,
                bool fresh_connection = false);
    Result get(std::string url, std::chrono::milliseconds timeout);
};

struct CurlOptions {
    // Plain http, but only to loopback addresses: what tests of the fake relay ask for.
    bool allow_loopback_http = false;
    // Trust exactly these certificates (PEM) instead of the system's.
    std::string ca_file;
};

// libcurl: each waited-for call runs on the calling thread, on a handle taken
// from the client's pool, which keeps its connections open for the next call;
// all of a client's handles share the DNS answers and TLS sessions. A started
// call runs the same way on a thread of its own. A client that is destroyed
// cancels what is in flight and returns once every completion has run.
std::unique_ptr<Client> make_curl_client(CurlOptions options = {});

// For manual runs against a local relay: ZAVRONA_HTTP_LOOPBACK=1 allows plain
// http to loopback, ZAVRONA_HTTP_CA_FILE trusts that file instead of the
// system's certificates.
CurlOptions options_from(const settings::Settings& s);

// The process's client, with the options of the process's settings; never
// destroyed.
Client& process_client();

// Answers each request from a function, on a thread of its own so that
// completions come as late as real ones do; for tests of callers.
class FakeClient final : public Client {
  public:
    using Handler = std::function<Result(const Request&)>;
    explicit FakeClient(Handler handler) : handler_(std::move(handler)) {}
    std::shared_ptr<Call> start(Request request, Completion done) override;
    std::vector<Request> requests() const;

  private:
    Handler handler_;
    mutable std::mutex mu_;
    std::vector<Request> seen_;
};

}  // namespace zv::http
