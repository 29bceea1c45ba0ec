// The pieces under the postman and the client: the frame codec, address
// text, the runtime's worker count and once-only build, and the TLS rules.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sched.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "core/zv-postman/memory_stream.h"
#include "core/zv-postman/socket_address.h"
#include "raw_peer.h"
#include "tests/support/hex.h"

namespace zv::test {
namespace {

using postman::MemoryStream;
using postman::WireError;

template <typename T>
T run_here(asio::awaitable<T> a) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    io.run();
    return f.get();
}

asio::awaitable<postman::FrameRead> read_one(Bytes input, std::size_t chunk) {
    MemoryStream s(input, chunk);
    co_return co_await postman::read_frame(s);
}

asio::awaitable<std::pair<postman::WireStatus, Bytes>> write_one(Bytes payload) {
    MemoryStream s({});
    auto st = co_await postman::write_frame(s, payload);
    co_return std::make_pair(st, s.written());
}

Bytes frame_head(std::uint32_t len) {
    return {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
            static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

TEST(FrameCodec, ReadTable) {
    struct Case {
        const char* name;
        Bytes input;
        std::optional<std::size_t> payload;  // absent: an error
        std::optional<WireError::Kind> error;
    };
    Bytes max = frame_head(2'101'248);
    max.resize(4 + 2'101'248, 0x5a);
    Bytes part = frame_head(5);
    part.insert(part.end(), {1, 2});
    const Case cases[] = {
        {"empty frame", frame_head(0), 0, {}},
        {"largest frame", max, 2'101'248, {}},
        {"one above the largest", frame_head(2'101'249), {}, WireError::Kind::FrameTooLarge},
        {"two of four length bytes", Bytes{0, 0}, {}, WireError::Kind::Io},
        {"part of the payload", part, {}, WireError::Kind::Io},
        {"nothing at all", Bytes{}, {}, WireError::Kind::Io},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 16}) {
            if (c.input.size() > 1'000'000 && chunk == 1) continue;
            const auto r = run_here(read_one(c.input, chunk));
            EXPECT_EQ(!r.error, c.payload.has_value()) << c.name;
            if (c.payload) {
                EXPECT_EQ(r.payload.size(), *c.payload) << c.name;
            }
            if (c.error && r.error) {
                EXPECT_EQ(r.error->kind, *c.error) << c.name;
                if (*c.error == WireError::Kind::Io) {
                    EXPECT_EQ(r.error->io.message(), "early eof") << c.name;
                } else {
                    EXPECT_EQ(r.error->length, 2'101'249u) << c.name;
                }
            }
        }
    }
}

// Against a budget a frame is read in pieces: its bytes come back whole, the
// first `share` of them uncharged, and an early end gives everything back.
TEST(FrameCodec, ReadAgainstABudgetInPieces) {
    constexpr std::size_t kShare = 16 << 10;
    auto framed = [](std::size_t len) {
        Bytes b = frame_head(static_cast<std::uint32_t>(len));
        for (std::size_t i = 0; i < len; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 1));
        return b;
    };
    auto read_with = [](Bytes input, std::size_t chunk,
                        postman::ByteBudget* budget) -> asio::awaitable<postman::FrameRead> {
        MemoryStream s(input, chunk);
        co_return co_await postman::read_frame(s, budget);
    };
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, kShare - 1, kShare, kShare + 1,
                            3 * kShare + 5, std::size_t{200'000}, std::size_t{2'101'248}}) {
        const Bytes input = framed(len);
        for (std::size_t chunk : {std::size_t{4093}, std::size_t{1} << 16}) {
            postman::ByteBudget budget(4u << 20, kShare);
            {
                auto r = run_here(read_with(input, chunk, &budget));
                ASSERT_FALSE(r.error) << len;
                EXPECT_TRUE(std::equal(r.payload.begin(), r.payload.end(), input.begin() + 4) &&
                            r.payload.size() == len)
                    << len;
                EXPECT_EQ(r.hold.bytes(), len > kShare ? len - kShare : 0) << len;
                EXPECT_EQ(budget.used(), r.hold.bytes()) << len;
            }
            EXPECT_EQ(budget.used(), 0u) << len;
            Bytes cut = input;
            cut.resize(4 + len / 2);
            {
                auto r = run_here(read_with(cut, chunk, &budget));
                EXPECT_EQ(r.error.has_value(), len > 0) << len;
            }
            EXPECT_EQ(budget.used(), 0u) << "an early end gives its bytes back, " << len;
        }
    }
    // A budget without room beyond the share refuses the frame once it grows past it.
    postman::ByteBudget tight(kShare, kShare);
    auto r = run_here(read_with(framed(4 * kShare), std::size_t{1} << 16, &tight));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->io, postman::make_error_code(postman::WireErrc::over_budget));
    EXPECT_EQ(tight.used(), 0u);
}

TEST(FrameCodec, WriteTable) {
    EXPECT_EQ(hex(run_here(write_one({})).second), "00000000");
    EXPECT_EQ(hex(run_here(write_one({0x61, 0x62, 0x63})).second), "00000003616263");
    const auto big = run_here(write_one(Bytes(2'101'248, 1)));
    EXPECT_FALSE(big.first);
    EXPECT_EQ(big.second.size(), 2'101'252u);
    EXPECT_EQ(hex(std::span(big.second).first(4)), "00201000");
    const auto over = run_here(write_one(Bytes(2'101'249, 1)));
    ASSERT_TRUE(over.first);
    EXPECT_EQ(over.first->kind, WireError::Kind::FrameTooLarge);
    EXPECT_EQ(over.first->length, 2'101'249u);
    EXPECT_TRUE(over.second.empty()) << "nothing written";
}

TEST(SocketAddress, ParseTable) {
    struct Case {
        const char* text;
        const char* formatted;  // null: refused
    };
    const Case cases[] = {
        {"127.0.0.1:9000", "127.0.0.1:9000"},
        {"[::1]:9000", "[::1]:9000"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"[fe80::1%2]:80", "[fe80::1%2]:80"},
        {"localhost:9000", nullptr},
        {"127.0.0.1", nullptr},
        {"::1:9000", nullptr},
        {"127.0.0.1:9000 ", nullptr},
        {" 127.0.0.1:9000", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:+80", nullptr},
        {"127.0.0.1:", nullptr},
        {"1.2.3:80", nullptr},
        {"[::1%eth0]:80", nullptr},
        {"[::1]", nullptr},
        {"\xc3\xa9:80", nullptr},
    };
    for (const Case& c : cases) {
        const auto ep = postman::parse_socket_address(c.text);
        EXPECT_EQ(ep.has_value(), c.formatted != nullptr) << c.text;
        if (ep && c.formatted) {
            EXPECT_EQ(postman::format_socket_address(*ep), c.formatted) << c.text;
        }
    }
    EXPECT_FALSE(postman::parse_socket_address(static_cast<const char*>(nullptr)));
}

TEST(Runtime, WorkerCountTable) {
    struct Case {
        const char* variable;
        long online;
        unsigned workers;
    };
    const Case cases[] = {
        {nullptr, 8, 8}, {"4", 8, 4},      {"+4", 8, 4},          {"0", 8, 8},
        {"-2", 8, 8},    {"four", 8, 8},   {"4 ", 8, 8},          {"", 8, 8},
        {nullptr, 0, 1}, {nullptr, -1, 1}, {"99999999999", 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(postman::worker_count(c.variable, c.online), c.workers)
            << (c.variable ? c.variable : "unset");
}

TEST(Runtime, QuotaProcessorsTable) {
    struct Case {
        const char* quota;
        const char* period;
        unsigned processors;
    };
    const Case cases[] = {
        {"200000", "100000", 2},
        {"150000", "100000", 2},
        {"50000", "100000", 1},
        {"max", "100000", 0},
        {"-1", "100000", 0},
        {"100000", "0", 0},
        {"", "", 0},
        {"4x", "1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(postman::quota_processors(c.quota, c.period), c.processors)
            << c.quota << " " << c.period;
}

// A cgroup tree of the test's own, written file by file.
struct CgroupTree {
    std::filesystem::path root = [] {
        char dir[] = "/tmp/zv-cgroup-XXXXXX";
        return std::filesystem::path(::mkdtemp(dir));
    }();
    std::string self = (root / "self").string(), mount = (root / "fs").string();
    ~CgroupTree() { std::filesystem::remove_all(root); }
    void write(const std::filesystem::path& at, const std::string& text) const {
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at) << text;
    }
    postman::CgroupPaths paths() const { return {mount.c_str(), self.c_str()}; }
};

// Runs f on a thread that may use only the first `cpus` processors it was given.
unsigned on_pinned_thread(unsigned cpus, const std::function<unsigned()>& f) {
    unsigned result = 0;
    std::thread([&] {
        cpu_set_t all, pinned;
        CPU_ZERO(&pinned);
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < static_cast<int>(cpus); ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &pinned);
                ++taken;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
        result = f();
    }).join();
    return result;
}

TEST(Runtime, UsableProcessorsFollowAffinityAndTheCgroupQuota) {
    const unsigned mine = postman::usable_processors({"/nonexistent", "/nonexistent"});
    ASSERT_GE(mine, 1u);
    CgroupTree t;
    EXPECT_EQ(on_pinned_thread(1, [&] { return postman::usable_processors(t.paths()); }), 1u)
        << "pinned to one processor";
    // v2: the smallest quota on the way up counts, "max" limits nothing.
    t.write(t.self, "0::/a/b\n");
    t.write(std::filesystem::path(t.mount) / "a/b/cpu.max", "max 100000\n");
    t.write(std::filesystem::path(t.mount) / "a/cpu.max", "100000 100000\n");
    EXPECT_EQ(postman::usable_processors(t.paths()), 1u);
    t.write(std::filesystem::path(t.mount) / "a/cpu.max", "250000 100000\n");
    EXPECT_EQ(postman::usable_processors(t.paths()), std::min(mine, 3u));
    if (mine >= 2) {
        EXPECT_EQ(on_pinned_thread(2, [&] { return postman::usable_processors(t.paths()); }), 2u)
            << "affinity below the quota";
    }
    // v1: the cpu controller's quota and period.
    t.write(t.self, "5:memory:/m\n4:cpu,cpuacct:/x\n");
    t.write(std::filesystem::path(t.mount) / "cpu,cpuacct/x/cpu.cfs_quota_us", "200000\n");
    t.write(std::filesystem::path(t.mount) / "cpu,cpuacct/x/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(postman::usable_processors(t.paths()), std::min(mine, 2u));
    t.write(std::filesystem::path(t.mount) / "cpu,cpuacct/x/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(postman::usable_processors(t.paths()), mine) << "no quota";
}

TEST(Runtime, BuiltOnceAndAFailedBuildIsFinal) {
    std::atomic<int> builds{0};
    postman::RuntimeSlot failing([&]() -> postman::Runtime* {
        ++builds;
        return nullptr;
    });
    EXPECT_EQ(failing.get(), nullptr);
    EXPECT_EQ(failing.get(), nullptr);
    EXPECT_EQ(builds.load(), 1);

    builds = 0;
    postman::RuntimeSlot slot([&]() -> postman::Runtime* {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto* rt = new postman::Runtime(1);
        return rt->start() ? rt : nullptr;
    });
    std::vector<std::thread> threads;
    std::vector<postman::Runtime*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = slot.get(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(builds.load(), 1);
    for (auto* r : seen) EXPECT_EQ(r, seen[0]);
    EXPECT_NE(seen[0], nullptr);
}

TEST(Runtime, WorkIsDealtToEachWorkersOwnLoopInTurn) {
    // Leaked: its detached workers run until the process ends.
    auto& rt = *new postman::Runtime(3);
    ASSERT_TRUE(rt.start());
    std::set<std::thread::id> seen;
    for (int i = 0; i < 3; ++i) {
        // Every handler of one loop runs on the same thread, and no two loops share one.
        auto& ctx = rt.context();
        auto a = asio::post(ctx, asio::use_future([] { return std::this_thread::get_id(); }));
        auto b = asio::post(ctx, asio::use_future([] { return std::this_thread::get_id(); }));
        const auto first = a.get();
        EXPECT_EQ(first, b.get());
        seen.insert(first);
    }
    EXPECT_EQ(seen.size(), 3u);
}

asio::awaitable<bool> nested(postman::Runtime* rt) {
    // A body that itself blocks on the runtime would wait on its own worker.
    co_return postman::run_blocking(*rt, []() -> asio::awaitable<int> { co_return 1; }())
        .has_value();
}

TEST(Runtime, ABlockingCallFromAWorkerIsRefused) {
    EXPECT_EQ(postman::run_blocking(runtime(), nested(&runtime())), std::optional<bool>(false));
}

// A TLS server of the test's own making, on the runtime, answering one byte.
struct OddServer {
    asio::ip::tcp::acceptor acceptor{runtime().context(), loopback(0)};
    std::shared_ptr<SSL_CTX> ctx;

    explicit OddServer(std::shared_ptr<SSL_CTX> c) : ctx(std::move(c)) {
        asio::co_spawn(acceptor.get_executor(), serve(this), asio::detached);
    }
    ~OddServer() {
        std::error_code ignored;
        acceptor.close(ignored);
    }
    static asio::awaitable<void> serve(OddServer* self) {
        auto [ec, socket] =
            co_await self->acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        auto s = postman::TlsStream::make(std::move(socket), self->ctx.get(),
                                          postman::TlsStream::Role::Server);
        if (!s || co_await s->handshake()) co_return;
        const Bytes answer(1, 0x42);
        co_await postman::write_raw(*s, answer);
    }
};

std::shared_ptr<SSL_CTX> server_context(int min_version, int max_version, long not_after_days) {
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(ctx.get(), min_version);
    SSL_CTX_set_max_proto_version(ctx.get(), max_version);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400L * 30);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * not_after_days);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("some.other.host"), -1, -1,
                               0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx.get(), cert);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

TEST(TransportTls, AnyCertificateWhoseKeySignedTheHandshake) {
    OddServer expired_elsewhere(server_context(TLS1_3_VERSION, TLS1_3_VERSION, -1));
    auto peer = RawPeer::open(expired_elsewhere.acceptor.local_endpoint());
    ASSERT_TRUE(peer) << "an expired certificate for another host is accepted";
    EXPECT_EQ(peer->read(1), Bytes{0x42});
}

TEST(TransportTls, ServerOfferingOnlyTls12IsRefused) {
    OddServer old(server_context(TLS1_2_VERSION, TLS1_2_VERSION, 30));
    EXPECT_FALSE(RawPeer::open(old.acceptor.local_endpoint()));
}

TEST(TransportTls, ChannelBindingNeedsAFinishedHandshake) {
    SSL* unfinished = SSL_new(rendezvous::rendezvous_tls_client_config().get());
    EXPECT_FALSE(rendezvous::export_channel_binding(unfinished));
    SSL_free(unfinished);
}

}  // namespace
}  // namespace zv::test
