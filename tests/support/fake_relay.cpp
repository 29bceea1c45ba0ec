// The fake relay's server: the listening socket, one thread a connection,
// TLS when asked, HTTP/1.1 requests read whole, the fault knobs and the log.
#include "fake_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/text/text.h"

namespace zv::test {
namespace {

constexpr std::size_t kMaxHeader = 64 * 1024;
constexpr std::size_t kMaxBody = 16u << 20;

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    ssize_t read(void* buf, std::size_t n) {
        if (ssl != nullptr) {
            const int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : -1;
        }
        for (;;) {
            const ssize_t r = ::recv(fd, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
    bool write(std::string_view s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t r;
            if (ssl != nullptr) {
                const int w = SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done));
                r = w > 0 ? w : -1;
            } else {
                r = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
            }
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }
};

struct HttpRequest {
    std::string method, path, body;
    bool close = false;
};

// Reads one request; false when the peer closed or sent something unusable.
bool read_request(Connection& c, std::string& buffer, HttpRequest& out) {
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeader) return false;
        char chunk[16384];
        const ssize_t n = c.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, header_end);
    buffer.erase(0, header_end + 4);
    const std::size_t line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    out.method = line.substr(0, sp1);
    out.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    out.close = line.substr(sp2 + 1) == "HTTP/1.0";
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string h = head.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = text::trim_whitespace(h.substr(colon + 1));
        if (name == "content-length") {
            try {
                length = std::stoul(value);
            } catch (const std::exception&) {
                return false;
            }
        } else if (name == "connection") {
            for (auto& ch : value)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            out.close = value == "close";
        } else if (name == "transfer-encoding") {
            return false;  // our clients always send a length
        }
    }
    if (length > kMaxBody) return false;
    while (buffer.size() < length) {
        char chunk[65536];
        const ssize_t n = c.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    out.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
}

std::string answer(int status, std::string_view body, bool close) {
    std::string r =
        "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
    r.append(body);
    return r;
}

}  // namespace

struct FakeRelay::Impl {
    Options options;
    int listen_fd = -1;
    std::uint16_t port = 0;
    SSL_CTX* tls = nullptr;
    std::thread acceptor;

    mutable std::mutex mu;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::map<std::string, Fault> faults;
    std::map<std::string, std::deque<Fault>> queued;
    RelayRoutes routes;
    std::vector<LoggedRequest> log;
    std::uint64_t connections = 0;
    int in_flight = 0;
    int most_in_flight = 0;
    std::set<int> open_fds;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers;

    std::optional<Fault> fault_for(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string endpoint = slash == std::string::npos ? path : path.substr(slash);
        for (const std::string& key : {path, endpoint}) {
            auto q = queued.find(key);
            if (q != queued.end() && !q->second.empty()) {
                Fault f = q->second.front();
                q->second.pop_front();
                return f;
            }
        }
        for (const std::string& key : {path, endpoint})
            if (auto it = faults.find(key); it != faults.end()) return it->second;
        return std::nullopt;
    }

    // Sleeps, but wakes early when the relay stops.
    void pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        stop_cv.wait_for(lock, d, [&] { return stopping; });
    }

    void serve(int fd, std::uint64_t id) {
        Connection c{fd, nullptr};
        if (tls != nullptr) {
            c.ssl = SSL_new(tls);
            SSL_set_fd(c.ssl, fd);
            if (SSL_accept(c.ssl) != 1) {
                finish(c);
                return;
            }
        }
        std::string buffer;
        for (;;) {
            HttpRequest r;
            if (!read_request(c, buffer, r)) break;
            std::optional<Fault> fault;
            {
                std::lock_guard lock(mu);
                log.push_back(
                    LoggedRequest{r.method, r.path, r.body, id, std::chrono::steady_clock::now()});
                most_in_flight = std::max(most_in_flight, ++in_flight);
                fault = fault_for(r.path);
            }
            if (fault && fault->delay.count() > 0) pause(fault->delay);
            std::string out;
            bool close_after = r.close;
            const auto kind = fault ? fault->kind : Fault::Kind::answer;
            if (kind == Fault::Kind::close) {
                close_after = true;
            } else if (kind == Fault::Kind::not_http) {
                out = "SSH-2.0-not-a-web-server\r\n\r\n";
                close_after = true;
            } else if (kind == Fault::Kind::not_json) {
                out = answer(200, "<html>not json</html>", close_after);
            } else if (kind == Fault::Kind::oversize) {
                std::string big = "{\"data\":\"" + std::string(options.oversize_bytes, 'A') + "\"}";
                out = answer(200, big, close_after);
            } else {
                // A request answered with a forced status changes nothing here.
                std::pair<int, std::string> normal{fault ? fault->status : 0, "{}"};
                if (normal.first == 0) {
                    std::lock_guard lock(mu);
                    normal = routes.answer(r.method, r.path, r.body);
                }
                out = answer(normal.first, normal.second, close_after);
            }
            const bool written = out.empty() || c.write(out);
            {
                std::lock_guard lock(mu);
                --in_flight;
            }
            if (!written || close_after) break;
        }
        finish(c);
    }

    void finish(Connection& c) {
        if (c.ssl != nullptr) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        std::lock_guard lock(mu);
        if (open_fds.erase(c.fd) > 0) ::close(c.fd);
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            open_fds.insert(fd);
            const std::uint64_t id = ++connections;
            // A long manual run must not pile up finished threads.
            for (auto it = workers.begin(); it != workers.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers.push_back(Worker{std::thread([this, fd, id, done] {
                                         serve(fd, id);
                                         done->store(true);
                                     }),
                                     done});
        }
    }
};

FakeRelay::FakeRelay() : FakeRelay(Options{}) {}

FakeRelay::FakeRelay(Options options) : impl_(std::make_unique<Impl>()) {
    // TLS writes to a peer that went away must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        impl_->tls = SSL_CTX_new(TLS_server_method());
        if (impl_->tls == nullptr ||
            SSL_CTX_use_certificate_file(impl_->tls, impl_->options.tls->cert_file.c_str(),
                                         SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->tls, impl_->options.tls->key_file.c_str(),
                                        SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the fake relay cannot load its certificate");
    }
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(impl_->options.port);
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 128) != 0)
        throw std::runtime_error("the fake relay cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FakeRelay::~FakeRelay() {
    std::vector<Impl::Worker> workers;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        ::shutdown(impl_->listen_fd, SHUT_RDWR);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stop_cv.notify_all();
    impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mu);
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.thread.join();
    ::close(impl_->listen_fd);
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::uint16_t FakeRelay::port() const {
    return impl_->port;
}

std::string FakeRelay::base(std::string_view prefix) const {
    return std::string(impl_->tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + std::string(prefix);
}

void FakeRelay::set_fault(const std::string& path, Fault f) {
    std::lock_guard lock(impl_->mu);
    impl_->faults[path] = f;
}

void FakeRelay::push_fault(const std::string& path, Fault f) {
    std::lock_guard lock(impl_->mu);
    impl_->queued[path].push_back(f);
}

void FakeRelay::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
    impl_->queued.clear();
}

void FakeRelay::set_caps(std::map<std::string, bool> caps) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.caps = std::move(caps);
}

void FakeRelay::set_woken(std::int64_t woken) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.woken = woken;
}

void FakeRelay::put_blob(const std::string& bid, std::vector<std::uint8_t> data) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.blobs[bid] = std::move(data);
}

std::optional<std::vector<std::uint8_t>> FakeRelay::blob(const std::string& bid) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->routes.blobs.find(bid);
    if (it == impl_->routes.blobs.end()) return std::nullopt;
    return it->second;
}

void FakeRelay::add_letter(StoredLetter letter) {
    std::lock_guard lock(impl_->mu);
    impl_->routes.letters[letter.c].push_back(std::move(letter));
}

std::vector<StoredLetter> FakeRelay::letters(const std::string& conv) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->routes.letters.find(conv);
    return it == impl_->routes.letters.end() ? std::vector<StoredLetter>{} : it->second;
}

std::vector<LoggedRequest> FakeRelay::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

std::vector<LoggedRequest> FakeRelay::requests(std::string_view path) const {
    std::lock_guard lock(impl_->mu);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

std::uint64_t FakeRelay::connections_opened() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

int FakeRelay::max_in_flight() const {
    std::lock_guard lock(impl_->mu);
    return impl_->most_in_flight;
}

void FakeRelay::reset_log() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
    impl_->connections = 0;
    impl_->most_in_flight = impl_->in_flight;
}

void FakeRelay::wait_forever() const {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace zv::test
