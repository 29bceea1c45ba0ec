#include <arpa/inet.h>
#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "http/http.h"
#include "settings/settings.h"

namespace zv::http {
namespace {

struct Transfer {
    Request request;
    Completion done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Bytes body;
    bool too_large = false;

    ~Transfer() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

// What the worker and the call handles share; outlives the client while a
// handle holds it.
struct Shared {
    std::mutex mu;
    CURLM* multi = nullptr;  // null once the worker has finished
    bool stopping = false;
    std::deque<std::shared_ptr<Transfer>> pending;
    std::vector<std::shared_ptr<Transfer>> cancels;

    void wake() {
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
};

class CurlCall final : public Call {
  public:
    CurlCall(std::weak_ptr<Shared> shared, std::weak_ptr<Transfer> transfer)
        : shared_(std::move(shared)), transfer_(std::move(transfer)) {}
    void cancel() override {
        auto s = shared_.lock();
        auto t = transfer_.lock();
        if (!s || !t) return;
        std::lock_guard lock(s->mu);
        s->cancels.push_back(std::move(t));
        s->wake();
    }

  private:
    std::weak_ptr<Shared> shared_;
    std::weak_ptr<Transfer> transfer_;
};

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The scheme the client will speak for this URL, or nothing when it refuses it.
std::optional<std::string> allowed_scheme(const std::string& url, bool allow_loopback_http) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme;
        if (s == "https") out = s;
        if (s == "http" && allow_loopback_http && is_loopback_host(host)) out = s;
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
    return out;
}

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t->body.size() + len > t->request.max_response_bytes) {
        t->too_large = true;
        return 0;
    }
    t->body.insert(t->body.end(), data, data + len);
    return len;
}

class CurlClient final : public Client {
  public:
    explicit CurlClient(CurlOptions options)
        : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
        static std::once_flag global;
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        shared_->multi = curl_multi_init();
        if (shared_->multi == nullptr) {
            std::fputs("zavrona: libcurl could not make a multi handle\n", stderr);
            std::abort();
        }
        worker_ = std::thread([this] { run(); });
    }

    ~CurlClient() override {
        {
            std::lock_guard lock(shared_->mu);
            shared_->stopping = true;
            shared_->wake();
        }
        worker_.join();
    }

    std::shared_ptr<Call> start(Request request, Completion done) override {
        auto t = std::make_shared<Transfer>();
        t->request = std::move(request);
        t->done = std::move(done);
        std::weak_ptr<Transfer> weak = t;
        {
            std::unique_lock lock(shared_->mu);
            if (shared_->stopping) {
                lock.unlock();
                complete(*t, Result{Error::cancelled, 0, {}});
                return std::make_shared<CurlCall>(std::weak_ptr<Shared>(), std::move(weak));
            }
            shared_->pending.push_back(std::move(t));
            shared_->wake();
        }
        return std::make_shared<CurlCall>(shared_, std::move(weak));
    }

  private:
    static void complete(Transfer& t, Result r) {
        auto done = std::move(t.done);
        if (done) done(r);
    }

    // Sets the transfer up; answers the error that refuses it, if any.
    Error prepare(Transfer& t) {
        const auto scheme = allowed_scheme(t.request.url, options_.allow_loopback_http);
        if (!scheme) return Error::invalid_url;
        CURL* e = curl_easy_init();
        if (e == nullptr) return Error::transport;
        t.easy = e;
        const auto ms = static_cast<long>(std::max<std::int64_t>(1, t.request.timeout.count()));
        curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, scheme->c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(t.request.max_response_bytes));
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        if (!options_.ca_file.empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
        if (t.request.fresh_connection) {
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        }
        if (t.request.method == Method::post) {
            static const char kNothing = 0;
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS,
                             t.request.body.empty()
                                 ? &kNothing
                                 : reinterpret_cast<const char*>(t.request.body.data()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t.request.body.size()));
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        // No "Expect: 100-continue" round trip before larger bodies.
        t.headers = curl_slist_append(t.headers, "Expect:");
        for (const auto& [name, value] : t.request.headers)
            t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
        return Error::none;
    }

    static Result finish(Transfer& t, CURLcode code) {
        Result r;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            if (status <= 0) return Result{Error::transport, 0, {}};
            r.status = status;
            r.body = std::move(t.body);
            return r;
        }
        if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return Result{Error::too_large, 0, {}};
        if (code == CURLE_OPERATION_TIMEDOUT) return Result{Error::timed_out, 0, {}};
        return Result{Error::transport, 0, {}};
    }

    void run() {
        pthread_setname_np(pthread_self(), "zavrona.http");
        CURLM* multi = shared_->multi;
        std::map<CURL*, std::shared_ptr<Transfer>> active;
        for (;;) {
            std::deque<std::shared_ptr<Transfer>> fresh;
            std::vector<std::shared_ptr<Transfer>> cancels;
            bool stopping = false;
            {
                std::lock_guard lock(shared_->mu);
                stopping = shared_->stopping;
                fresh.swap(shared_->pending);
                cancels.swap(shared_->cancels);
            }
            if (stopping) {
                for (auto& t : fresh) complete(*t, Result{Error::cancelled, 0, {}});
                break;
            }
            for (auto& t : fresh) {
                const Error refused = prepare(*t);
                if (refused != Error::none || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
                    complete(*t,
                             Result{refused != Error::none ? refused : Error::transport, 0, {}});
                    continue;
                }
                active.emplace(t->easy, std::move(t));
            }
            for (auto& t : cancels) {
                auto it = t->easy != nullptr ? active.find(t->easy) : active.end();
                if (it == active.end()) continue;
                curl_multi_remove_handle(multi, t->easy);
                auto held = std::move(it->second);
                active.erase(it);
                complete(*held, Result{Error::cancelled, 0, {}});
            }
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                auto it = active.find(msg->easy_handle);
                if (it == active.end()) continue;
                const CURLcode code = msg->data.result;
                curl_multi_remove_handle(multi, msg->easy_handle);
                auto held = std::move(it->second);
                active.erase(it);
                complete(*held, finish(*held, code));
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        for (auto& [easy, t] : active) {
            curl_multi_remove_handle(multi, easy);
            complete(*t, Result{Error::cancelled, 0, {}});
        }
        active.clear();
        std::deque<std::shared_ptr<Transfer>> late;
        {
            std::lock_guard lock(shared_->mu);
            late.swap(shared_->pending);
            curl_multi_cleanup(multi);
            shared_->multi = nullptr;
        }
        for (auto& t : late) complete(*t, Result{Error::cancelled, 0, {}});
    }

    CurlOptions options_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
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
