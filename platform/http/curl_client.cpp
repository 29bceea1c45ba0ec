#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "http.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"

namespace zv::http {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zavrona: libcurl could not make %s\n", what);
    std::abort();
}

// With the first share, which the first call makes: a process that makes a
// client and no call never starts (or loads) libcurl.
void global_init() {
    static std::once_flag global;
    std::call_once(global, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fail("its global state");
    });
}

// The DNS answers and TLS sessions all of a client's handles share; libcurl
// takes these locks around each. Connections stay with the handle that made
// them (libcurl does not support sharing one connection cache between
// threads that run transfers at once); a handle goes back to the pool with
// its connections, so the next call to the same relay reuses one, and a new
// connection resumes the TLS session another handle made.
struct Share {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() {
        global_init();
        share = curl_share_init();
        if (share == nullptr ||
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Share::lock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Share::unlock) != CURLSHE_OK ||
            curl_share_setopt(share, CURLSHOPT_USERDATA, this) != CURLSHE_OK)
            fail("a share handle");
        for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
                fail("a share handle");
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

// One easy handle with the multi handle it runs in (which keeps its
// connections), so that a canceller can wake its wait. Handles are reused
// call after call, the last one given back first; the share outlives them.
struct Handle {
    std::shared_ptr<Share> share;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // The last URL this handle was asked for and the scheme allowed for it
    // (empty when refused): calls to one relay need not read it again.
    std::string checked_url;
    std::string allowed_scheme;

    explicit Handle(std::shared_ptr<Share> s) : share(std::move(s)) {
        easy = curl_easy_init();
        multi = curl_multi_init();
        if (easy == nullptr || multi == nullptr) fail("a transfer handle");
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
    }
};

// One call as it runs; what a cancel reaches. It keeps its handle alive for a
// canceller that is still on its way.
struct Running {
    std::shared_ptr<Handle> handle;
    std::atomic<bool> cancelled{false};

    void cancel() {
        cancelled.store(true, std::memory_order_release);
        curl_multi_wakeup(handle->multi);
    }
};

// What the calls and the client share: the pool of idle handles and the
// calls in flight, which the client's end cancels and waits for.
struct State {
    std::shared_ptr<Share> share;  // made for the first handle
    std::mutex mu;
    std::condition_variable idle_cv;
    std::vector<std::shared_ptr<Handle>> pool;
    std::map<std::uint64_t, std::shared_ptr<Running>> running;
    std::uint64_t next_id = 1;
    std::size_t in_flight = 0;  // calls and started calls not yet completed
    bool stopping = false;

    // Enough for the few relays and uploads a process talks to at once.
    static constexpr std::size_t kMaxIdle = 8;
};

struct Body {
    Bytes bytes;
    std::size_t cap = 0;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* b = static_cast<Body*>(user);
    const std::size_t len = size * n;
    if (b->bytes.size() + len > b->cap) {
        b->too_large = true;
        return 0;
    }
    b->bytes.insert(b->bytes.end(), data, data + len);
    return len;
}

struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

class CurlClient final : public Client {
  public:
    explicit CurlClient(CurlOptions options) : options_(std::move(options)) {}

    ~CurlClient() override {
        std::unique_lock lock(state_->mu);
        state_->stopping = true;
        for (auto& [id, r] : state_->running) r->cancel();
        state_->idle_cv.wait(lock, [&] { return state_->in_flight == 0; });
    }

    using Client::perform;

    Result perform(Request request, const std::shared_ptr<Cancel>& cancel) override {
        if (!enter()) return Result{Error::cancelled, 0, {}};
        Result r = run(request, cancel);
        leave();
        return r;
    }

    std::shared_ptr<Call> start(Request request, Completion done) override {
        auto cancel = std::make_shared<Cancel>();
        if (!enter()) {
            if (done) done(Result{Error::cancelled, 0, {}});
            return std::make_shared<StartedCall>(cancel);
        }
        dispatch::startDetachedTask(
            [this, state = state_, request = std::move(request), done = std::move(done), cancel] {
                pthread_setname_np(pthread_self(), "zavrona.http");
                const Result r = run(request, cancel);
                if (done) done(r);
                leave(*state);
            });
        return std::make_shared<StartedCall>(cancel);
    }

  private:
    class StartedCall final : public Call {
      public:
        explicit StartedCall(std::shared_ptr<Cancel> c) : cancel_(std::move(c)) {}
        void cancel() override { cancel_->cancel(); }

      private:
        std::shared_ptr<Cancel> cancel_;
    };

    bool enter() {
        std::lock_guard lock(state_->mu);
        if (state_->stopping) return false;
        ++state_->in_flight;
        return true;
    }
    static void leave(State& s) {
        std::lock_guard lock(s.mu);
        if (--s.in_flight == 0) s.idle_cv.notify_all();
    }
    void leave() { leave(*state_); }

    std::shared_ptr<Handle> take() {
        std::shared_ptr<Share> share;
        {
            std::lock_guard lock(state_->mu);
            if (!state_->pool.empty()) {
                auto h = std::move(state_->pool.back());
                state_->pool.pop_back();
                return h;
            }
            if (!state_->share) state_->share = std::make_shared<Share>();
            share = state_->share;
        }
        auto h = std::make_shared<Handle>(share);
        if (curl_easy_setopt(h->easy, CURLOPT_SHARE, share->share) != CURLE_OK)
            fail("a shared transfer handle");
        return h;
    }

    void give_back(std::shared_ptr<Handle> h) {
        std::lock_guard lock(state_->mu);
        if (state_->pool.size() < State::kMaxIdle) state_->pool.push_back(std::move(h));
    }

    // Sets every option of the call (a reused handle keeps none of the last
    // call's); answers the error that refuses it, if any.
    Error prepare(Handle& h, const Request& request, Body& body, HeaderList& headers) const {
        CURL* e = h.easy;
        if (h.checked_url.empty() || h.checked_url != request.url) {
            const auto url = parse_url(request.url);
            h.checked_url = request.url;
            h.allowed_scheme.clear();
            if (url &&
                (url->scheme == "https" || (url->scheme == "http" && options_.allow_loopback_http &&
                                            is_loopback_host(url->host))))
                h.allowed_scheme = url->scheme;
        }
        if (h.allowed_scheme.empty()) return Error::invalid_url;
        // No "Expect: 100-continue" round trip before larger bodies.
        if (!headers.add("Expect:")) return Error::transport;
        for (const auto& [name, value] : request.headers)
            if (!headers.add(name + ": " + value)) return Error::transport;
        const auto ms = static_cast<long>(std::max<std::int64_t>(1, request.timeout.count()));
        static const char kNothing = 0;
        bool ok =
            curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, h.allowed_scheme.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(request.max_response_bytes)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
        if (ok && !options_.ca_file.empty())
            ok = curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str()) == CURLE_OK;
        if (ok && request.fresh_connection)
            ok = curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                 curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
        if (ok && request.method == Method::post) {
            ok = curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                                  request.body.empty()
                                      ? &kNothing
                                      : reinterpret_cast<const char*>(request.body.data())) ==
                     CURLE_OK &&
                 curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
        } else if (ok) {
            ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        }
        return ok ? Error::none : Error::transport;
    }

    static Result finish(CURL* e, CURLcode code, Body& body) {
        if (code == CURLE_OK) {
            long status = 0;
            if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
                return Result{Error::transport, 0, {}};
            return Result{Error::none, status, std::move(body.bytes)};
        }
        if (body.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return Result{Error::too_large, 0, {}};
        if (code == CURLE_OPERATION_TIMEDOUT) return Result{Error::timed_out, 0, {}};
        return Result{Error::transport, 0, {}};
    }

    // The whole call on this thread: the transfer in the handle's own multi
    // handle, whose wait a cancel wakes.
    Result run(const Request& request, const std::shared_ptr<Cancel>& cancel) {
        auto running = std::make_shared<Running>();
        running->handle = take();
        CURL* e = running->handle->easy;
        CURLM* m = running->handle->multi;
        curl_easy_reset(e);
        Body body;
        body.cap = request.max_response_bytes;
        HeaderList headers;
        const Error refused = prepare(*running->handle, request, body, headers);
        if (refused != Error::none) {
            give_back(running->handle);
            return Result{refused, 0, {}};
        }
        if (curl_multi_add_handle(m, e) != CURLM_OK) {
            give_back(running->handle);
            return Result{Error::transport, 0, {}};
        }
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state_->mu);
            id = state_->next_id++;
            state_->running.emplace(id, running);
            if (state_->stopping) running->cancelled = true;
        }
        if (cancel && !cancel->attach([running] { running->cancel(); })) running->cancelled = true;

        std::optional<Result> result;
        while (!result) {
            if (running->cancelled.load(std::memory_order_acquire)) {
                result = Result{Error::cancelled, 0, {}};
                break;
            }
            int still = 0;
            if (curl_multi_perform(m, &still) != CURLM_OK) {
                result = Result{Error::transport, 0, {}};
                break;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
                    result = finish(e, msg->data.result, body);
            if (!result && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK)
                result = Result{Error::transport, 0, {}};
        }
        if (cancel) cancel->detach();
        curl_multi_remove_handle(m, e);
        {
            std::lock_guard lock(state_->mu);
            state_->running.erase(id);
        }
        // A cancel that comes late may still wake the handle's next call once;
        // that call only looks again.
        give_back(running->handle);
        return *result;
    }

    CurlOptions options_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<Client> make_curl_client(CurlOptions options) {
    return std::make_unique<CurlClient>(std::move(options));
}

CurlOptions options_from(const settings::Settings& s) {
    CurlOptions o;
    o.allow_loopback_http = s.get("ZAVRONA_HTTP_LOOPBACK") == "1";
    o.ca_file = s.get("ZAVRONA_HTTP_CA_FILE").value_or("");
    return o;
}

Client& process_client() {
    static Client* c = make_curl_client(options_from(settings::process_settings())).release();
    return *c;
}

}  // namespace zv::http
