// The transport against the bare TLS path it stands on, in one run:
//  - requests: queue clients cycling send + fetch + acknowledge through one
//    postman (five requests a cycle: send, nonce, subscribe, nonce, ack), with
//    1, 8 and 64 concurrent clients, against the floor: a plain C TLS 1.3
//    echo of one frame of a request's size (tls_echo_floor.c);
//    the same cycle spoken in the direct kinds shows the postman's own cost;
//  - relay: one send through a relaying postman against the same send spoken
//    straight to the home postman, and that direct send against the echo;
//  - idle connections: a postman in a child process holds N handshaken, idle
//    connections; its resident memory before and after gives the cost of one.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/zv-messenger-e2e/kem_box.h"
#include "core/zv-postman/muq_client.h"
#include "core/zv-postman/server.h"
#include "core/zv-postman/wire.h"
#include "ratio_reporter.h"
#include "tests/support/queue_fixtures.h"
#include "tls_echo_floor.h"

namespace {

using namespace std::chrono_literals;
using zv::postman::Postman;
using zv::postman::QueueClient;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRequestsPerCycle = 5;
// About the size of a sealed send: an envelope of 200 payload bytes in a box.
constexpr std::size_t kEchoFrame = 200 + 3383 + 1104 + 36;

zv::postman::Runtime& runtime() {
    return *zv::postman::process_runtime();
}

zv::postman::PostmanLimits roomy() {
    zv::postman::PostmanLimits l;
    l.host.max_total_bytes = 4ull << 30;
    l.host.max_queue_bytes = 4ull << 30;
    l.idle_timeout = 10min;
    return l;
}

Postman& postman() {
    static auto p = Postman::start(runtime(), {asio::ip::address_v4::loopback(), 0}, roomy());
    return *p;
}

std::shared_ptr<const zv::SecretBuffer> owner_key() {
    static auto k = [] {
        auto b = std::make_shared<zv::SecretBuffer>(zv::kMldsaSecretKeyLen);
        const auto s = zv::test::signing_key(1).secret();
        std::copy(s.begin(), s.end(), b->data());
        return b;
    }();
    return k;
}

void BM_requests_zv(benchmark::State& st) {
    Postman& p = postman();
    auto client = QueueClient::connect(runtime(), p.address());
    const auto t = static_cast<std::uint8_t>(st.thread_index());
    zv::test::TestQueue q{zv::test::id32(t), zv::test::id32(static_cast<std::uint8_t>(t + 128)),
                          &zv::test::signing_key(1), nullptr, 1000};
    if (!client || !client->register_queue(p.key_digest(), p.kem_public(), q.registration())) {
        st.SkipWithError("setup failed");
        return;
    }
    const Bytes payload(200, 0x5a);
    Bytes out(256);
    for (auto _ : st) {
        if (!client->send(p.key_digest(), p.kem_public(), q.send_address,
                          zv::test::signing_key(2).secret(), zv::test::id16(1), payload) ||
            client->recv(p.key_digest(), p.kem_public(), q.queue_id, owner_key(), out) !=
                payload.size() ||
            !client->ack(p.key_digest(), p.kem_public(), q.queue_id, owner_key())) {
            st.SkipWithError("request failed");
            return;
        }
    }
    st.SetItemsProcessed(st.iterations() * kRequestsPerCycle);
}

// The same cycle in the direct kinds a relaying postman speaks (17, 25, 21,
// 25, 27): the postman's own work per request, without the relay hop that a
// client's request to its own postman takes over loopback.
asio::awaitable<std::optional<Bytes>> direct_request(zv::postman::PostmanTarget target,
                                                     zv::postman::RequestKind kind, Bytes frame,
                                                     std::size_t raw_reply) {
    auto s = co_await zv::postman::open_request(target, kind);
    if (!s || co_await zv::postman::write_frame(*s, frame)) co_return std::nullopt;
    if (raw_reply == 0) {
        auto f = co_await zv::postman::read_frame(*s);
        if (f.error) co_return std::nullopt;
        co_return std::move(f.payload);
    }
    Bytes reply(raw_reply);
    if (co_await zv::postman::read_raw(*s, reply)) co_return std::nullopt;
    co_return reply;
}

void BM_requests_direct(benchmark::State& st) {
    using zv::postman::RequestKind;
    Postman& p = postman();
    const zv::postman::PostmanTarget target{p.address(),
                                            zv::rendezvous::rendezvous_tls_client_config()};
    const auto t = static_cast<std::uint8_t>(st.thread_index());
    const zv::test::TestQueue q{zv::test::id32(static_cast<std::uint8_t>(t + 64)),
                                zv::test::id32(static_cast<std::uint8_t>(t + 192)),
                                &zv::test::signing_key(1), &zv::test::signing_key(2), 1000};
    {
        std::lock_guard lock(p.state()->host_mutex);
        p.state()->host.register_queue(q.registration(), zv::overlay::minutes_since_epoch());
    }
    auto seal = [&](zv::ByteView plain) { return *zv::kem_box_seal(p.kem_public(), plain).box; };
    auto ask = [&](RequestKind kind, Bytes frame, std::size_t raw) {
        return zv::postman::run_blocking(runtime(),
                                         direct_request(target, kind, std::move(frame), raw))
            .value_or(std::nullopt);
    };
    auto signed_request = [&](const Bytes& nonce) {
        zv::overlay::QueueRequest r{q.queue_id, {}, {}};
        std::copy(nonce.begin(), nonce.end(), r.nonce.begin());
        r.signature = q.owner_signature(r.nonce);
        return seal(zv::overlay::encode_queue_request(r));
    };
    for (auto _ : st) {
        // The client's work is in the loop too: a fresh sender nonce, signature and box.
        auto e = zv::test::TestQueue{q.queue_id, q.send_address, q.owner, nullptr}.envelope(
            Bytes(200, 0x5a));
        if (!zv::entropy::os_random(e.sender_nonce)) break;
        e.signature = zv::test::signing_key(2).sign(
            zv::overlay::send_text(e.send_address, e.message_id, e.sender_nonce));
        const auto stored = ask(RequestKind::Send, seal(zv::overlay::encode_queue_envelope(e)), 1);
        const auto n1 = ask(RequestKind::Nonce, seal(q.queue_id), 16);
        const auto list = n1 ? ask(RequestKind::Subscribe, signed_request(*n1), 0) : std::nullopt;
        const auto n2 = ask(RequestKind::Nonce, seal(q.queue_id), 16);
        const auto acked = n2 ? ask(RequestKind::Ack, signed_request(*n2), 1) : std::nullopt;
        if (!stored || (*stored)[0] != 1 || !list || list->size() < 2 || !acked ||
            (*acked)[0] != 1) {
            st.SkipWithError("request failed");
            return;
        }
    }
    st.SetItemsProcessed(st.iterations() * kRequestsPerCycle);
}

// The floor: one TLS 1.3 connection with one frame echoed, in plain C with
// blocking OpenSSL, a server thread per client and no runtime of ours.
std::uint16_t echo_floor_port() {
    static const std::uint16_t port = tls_echo_floor_start(64);
    return port;
}

void BM_echo_floor(benchmark::State& st) {
    const std::uint16_t port = echo_floor_port();
    SSL_CTX* ctx = tls_echo_floor_client();
    Bytes frame(zv::postman::kFrameHeadLen + kEchoFrame, 0x3c);
    zv::ByteWriter(frame).u32be(static_cast<std::uint32_t>(kEchoFrame));
    Bytes reply(frame.size());
    if (port == 0 || ctx == nullptr) {
        st.SkipWithError("floor failed to start");
        return;
    }
    for (auto _ : st) {
        if (tls_echo_floor_once(ctx, port, frame.data(), frame.size(), reply.data()) != 1) {
            st.SkipWithError("echo failed");
            break;
        }
    }
    SSL_CTX_free(ctx);
    st.SetItemsProcessed(st.iterations());
}

// A sealed send of the same size both ways: kind 18 via the relay, kind 17 at home.
struct RelayPair {
    std::unique_ptr<Postman> relay =
        Postman::start(runtime(), {asio::ip::address_v4::loopback(), 0}, roomy());
    std::unique_ptr<Postman> home =
        Postman::start(runtime(), {asio::ip::address_v4::loopback(), 0}, roomy());
    zv::test::TestQueue q{zv::test::id32(200), zv::test::id32(201), &zv::test::signing_key(1),
                          nullptr, 4'000'000'000u};
    Bytes box;

    RelayPair() {
        relay->add_route(home->key_digest(), home->address());
        const auto reg = q.registration();
        std::lock_guard lock(home->state()->host_mutex);
        home->state()->host.register_queue(reg, zv::overlay::minutes_since_epoch());
        box = *zv::kem_box_seal(home->kem_public(),
                                zv::overlay::encode_queue_envelope(q.envelope(Bytes(200, 1))))
                   .box;
    }
};

RelayPair& relay_pair() {
    static auto* r = new RelayPair();
    return *r;
}

void send_through(benchmark::State& st, const asio::ip::tcp::endpoint& at,
                  zv::postman::RequestKind kind, const Bytes& frame) {
    const zv::postman::PostmanTarget target{at, zv::rendezvous::rendezvous_tls_client_config()};
    for (auto _ : st) {
        const auto answer =
            zv::postman::run_blocking(runtime(), zv::postman::byte_exchange(target, kind, frame));
        if (!answer || *answer != std::optional<std::uint8_t>(1)) {
            st.SkipWithError("send refused");
            return;
        }
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_send_relayed(benchmark::State& st) {
    RelayPair& r = relay_pair();
    send_through(st, r.relay->address(), zv::postman::RequestKind::RelaySend,
                 zv::overlay::encode_queue_item(r.home->key_digest(), r.box));
}

void BM_send_direct(benchmark::State& st) {
    RelayPair& r = relay_pair();
    send_through(st, r.home->address(), zv::postman::RequestKind::Send, r.box);
}

BENCHMARK(BM_requests_zv)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
BENCHMARK(BM_requests_direct)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
BENCHMARK(BM_echo_floor)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);
BENCHMARK(BM_send_relayed)->UseRealTime()->MinTime(2);
BENCHMARK(BM_send_direct)->UseRealTime()->MinTime(2);

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The child: a postman and nothing else; it answers each byte on `ask` with
// its connection count on `tell`, and the first line it writes is its port.
[[noreturn]] void run_idle_postman(int ask, int tell) {
    zv::postman::PostmanLimits limits;
    limits.idle_timeout = 10min;
    auto p = Postman::start(runtime(), {asio::ip::address_v4::loopback(), 0}, limits);
    if (!p) std::_Exit(1);
    const std::uint16_t port = p->address().port();
    if (::write(tell, &port, sizeof port) != sizeof port) std::_Exit(1);
    char c;
    while (::read(ask, &c, 1) == 1) {
        const std::uint64_t n = p->state()->connections.load();
        if (::write(tell, &n, sizeof n) != sizeof n) break;
    }
    std::_Exit(0);
}

void measure_idle_connections(int count) {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(down[1]);
        ::close(up[0]);
        run_idle_postman(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    std::uint16_t port = 0;
    if (::read(up[0], &port, sizeof port) != sizeof port) return;
    auto ask = [&] {
        std::uint64_t n = 0;
        const char c = 1;
        if (::write(down[1], &c, 1) != 1 || ::read(up[0], &n, sizeof n) != sizeof n)
            return std::uint64_t{0};
        return n;
    };
    std::this_thread::sleep_for(200ms);
    const long before = resident_kib(child);
    const asio::ip::tcp::endpoint at{asio::ip::address_v4::loopback(), port};
    const auto tls = zv::rendezvous::rendezvous_tls_client_config();
    std::vector<std::unique_ptr<zv::postman::TlsStream>> held(count);
    std::atomic<int> next{0}, made{0};
    std::vector<std::thread> dialers;
    for (int t = 0; t < 16; ++t) {
        dialers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                auto s =
                    zv::postman::run_blocking(runtime(), zv::postman::dial_postman(at, tls.get()));
                if (s && *s) {
                    held[i] = std::move(*s);
                    ++made;
                }
            }
        });
    }
    for (auto& d : dialers) d.join();
    std::this_thread::sleep_for(500ms);
    const std::uint64_t open = ask();
    const long after = resident_kib(child);
    std::printf("\nidle connections: %d dialled, %d handshaken, %llu held by the postman\n", count,
                made.load(), static_cast<unsigned long long>(open));
    std::printf(
        "postman resident memory: %ld KiB before, %ld KiB after: %.1f KiB per idle connection\n",
        before, after,
        open ? static_cast<double>(after - before) / static_cast<double>(open) : 0.0);
    held.clear();
    ::close(down[1]);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // Both ends of every idle connection live on this machine.
    rlimit files{65536, 65536};
    ::setrlimit(RLIMIT_NOFILE, &files);
    const char* idle = std::getenv("ZV_BENCH_IDLE_CONNECTIONS");
    const int idle_count = idle != nullptr ? std::atoi(idle) : 16'000;
    // Forked before this process builds its runtime: a child inherits no threads.
    if (idle_count > 0) measure_idle_connections(idle_count);

    return zv::bench::run_with_ratios(
        argc, argv, {{"BM_send_relayed", "BM_send_direct"}, {"BM_send_direct", "BM_echo_floor"}},
        [](const zv::bench::RatioReporter& r) {
            std::printf("\n%-40s %14s %14s %8s\n", "postman requests vs C TLS echo floor",
                        "requests/s", "echoes/s", "ratio");
            for (const char* path : {"BM_requests_zv", "BM_requests_direct"})
                for (const char* threads : {"", "/threads:8", "/threads:64"}) {
                    const double ours = r.seconds(std::string(path) + threads);
                    const double raw = r.seconds(std::string("BM_echo_floor") + threads);
                    if (ours == 0 || raw == 0) continue;
                    const double rps = kRequestsPerCycle / ours, eps = 1 / raw;
                    std::printf("%-40s %14.0f %14.0f %8.3f\n",
                                (std::string(path) + threads).c_str(), rps, eps, rps / eps);
                }
        });
}
