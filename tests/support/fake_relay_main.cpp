// The fake relay as a program, for manual end-to-end runs:
//   fake_relay [--port N] [--tls DIR]   (--tls makes a certificate in DIR)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_relay.h"

int main(int argc, char** argv) {
    // Blocked before any thread starts, so that only wait_forever takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    zv::test::FakeRelay::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--tls") == 0 && i + 1 < argc) {
            options.tls = zv::test::make_test_certificate(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--port N] [--tls DIR]\n", argv[0]);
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
