// The fake relay as a program, for manual end-to-end runs:
//   fake_relay [--port N] [--tls DIR]   (--tls makes a certificate in DIR)
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fake_relay.h"

namespace {

constexpr const char* kUsage =
    "usage: fake_relay [--port N] [--tls DIR]\n"
    "\n"
    "The relay the tests use, on its own for manual end-to-end runs: it listens\n"
    "on 127.0.0.1 only, keeps what it is sent in memory, and serves it until\n"
    "SIGINT or SIGTERM. It prints the base address it listens on.\n"
    "\n"
    "  --port N    listen on port N (default: a free port)\n"
    "  --tls DIR   speak https with a fresh self-signed certificate written to\n"
    "              DIR (its path is printed); without it, plain http\n"
    "\n"
    "Clients reach plain http on loopback only with ZAVRONA_HTTP_LOOPBACK=1, and\n"
    "trust the certificate with ZAVRONA_HTTP_CA_FILE=<the printed path>.\n"
    "\n"
    "Exit codes: 0 after a signal, 2 for bad arguments.\n";

bool parse_port(std::string_view text, std::uint16_t& port) {
    const auto* end = text.data() + text.size();
    const auto [at, err] = std::from_chars(text.data(), end, port);
    return err == std::errc() && at == end;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that only wait_forever takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    zv::test::FakeRelay::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            if (!parse_port(argv[++i], options.port)) {
                std::fprintf(stderr, "fake_relay: not a port: %s\n", argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--tls") == 0 && i + 1 < argc) {
            options.tls = zv::test::make_test_certificate(argv[++i]);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    zv::test::FakeRelay relay(options);
    std::printf("listening on %s\n", relay.base().c_str());
    if (options.tls) std::printf("certificate %s\n", options.tls->cert_file.c_str());
    std::fflush(stdout);
    relay.wait_forever();
    return 0;
}
