// A postman as a program, for tests across network namespaces and manual runs.
#include <openssl/sha.h>
#include <zavrona/postman.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "hex.h"

namespace {

constexpr const char* kUsage =
    "usage: postman_host [--bind ADDR]\n"
    "\n"
    "Starts a postman on ADDR (default 127.0.0.1:0; \"a.b.c.d:port\" or \"[v6]:port\")\n"
    "and prints one line: the bound address, its route key and its ML-KEM public\n"
    "key, both in hexadecimal. Then it reads routes from standard input, one per\n"
    "line (\"ROUTEKEY-HEX ADDR\"), until end of input, prints \"routes N\", and\n"
    "serves until SIGINT or SIGTERM.\n"
    "\n"
    "Exit codes: 0 after a signal, 1 when the postman cannot start or a route\n"
    "line is malformed, 2 for bad arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1:0";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--bind") == 0 && i + 1 < argc) {
            bind = argv[++i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    char addr[ZV_POSTMAN_ADDR_TEXT_MAX];
    zv_postman* p = zv_postman_start(bind.c_str(), addr, sizeof addr);
    if (p == nullptr) {
        std::fprintf(stderr, "postman_host: cannot start a postman on %s\n", bind.c_str());
        return 1;
    }
    unsigned char key[ZV_POSTMAN_KEM_PUBKEY_LEN], route[32];
    zv_postman_kem_pubkey(p, key, sizeof key);
    SHA256(key, sizeof key, route);
    std::printf("%s %s %s\n", addr, zv::test::hex(route).c_str(), zv::test::hex(key).c_str());
    std::fflush(stdout);

    int routes = 0;
    std::string hexkey, to;
    while (std::cin >> hexkey >> to) {
        const auto k = zv::test::parse_hex(hexkey);
        if (!k || k->size() != 32 || zv_postman_add_route(p, k->data(), to.c_str()) != 0) {
            std::fprintf(stderr, "postman_host: bad route %s %s\n", hexkey.c_str(), to.c_str());
            return 1;
        }
        ++routes;
    }
    std::printf("routes %d\n", routes);
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    zv_postman_stop(p);
    return 0;
}
