// The client side of the erasure test across hosts: registers one queue at
// every postman it can reach, sends one message coded k of n, fetches it back
// and says how long each step took.
#include <zavrona/client.h>
#include <zavrona/queue.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hex.h"

namespace {

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Says where it stands by a file, then waits for the next step's file.
void hand_over(const std::string& done, const std::string& file) {
    std::ofstream(done).put('\n');
    std::fflush(stdout);
    while (!std::ifstream(file)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

// erasure_probe POSTMANS-FILE K GO-DIR: registers everywhere, waits for
// GO-DIR/send (the links are cut meanwhile), sends and fetches back one
// message, then waits for GO-DIR/again and expects the next send refused.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: erasure_probe POSTMANS-FILE K GO-DIR\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<std::string> addrs;
    std::vector<unsigned char> routes, keys;
    std::string addr, route_hex, key_hex;
    while (in >> addr >> route_hex >> key_hex) {
        const auto r = zv::test::parse_hex(route_hex), k = zv::test::parse_hex(key_hex);
        if (!r || !k || r->size() != 32 || k->size() != 1184) return 2;
        addrs.push_back(addr);
        routes.insert(routes.end(), r->begin(), r->end());
        keys.insert(keys.end(), k->begin(), k->end());
    }
    const size_t n = addrs.size(), k = std::stoul(argv[2]);
    const std::string go = argv[3];
    zv_client* c = zv_client_connect(addrs[0].c_str());
    if (c == nullptr) return 1;

    unsigned char id[32], send_address[32], master[32], rpk[1952], rsk[4032], spk[1952], ssk[4032];
    std::memset(master, 0x5a, sizeof master);
    zv_muq_gen_queue_id(id);
    zv_muq_gen_queue_id(send_address);
    zv_muq_derive_queue_keys(master, 0, rpk, rsk, spk, ssk);
    std::vector<unsigned char> reg(ZV_QUEUE_REGISTRATION_LEN);
    zv_muq_queue_serialize(id, send_address, rpk, spk, 1, 64, reg.data(), reg.size());
    auto t = std::chrono::steady_clock::now();
    int registered = 0;
    for (size_t i = 0; i < n; ++i)
        registered +=
            zv_client_register(c, &routes[32 * i], &keys[1184 * i], reg.data(), reg.size()) == 0;
    std::printf("registered at %d of %zu postmans in %.2f s\n", registered, n, since(t));

    if (registered != static_cast<int>(n)) return 1;

    std::vector<unsigned char> payload(300000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 31 + 7);
    // What comes back is the k data shards joined: the payload, then zero padding.
    const size_t rebuilt = k * ((payload.size() + k - 1) / k);
    auto whole = [&](size_t got, const std::vector<unsigned char>& out) {
        return got == rebuilt && std::equal(payload.begin(), payload.end(), out.begin()) &&
               std::all_of(out.begin() + payload.size(), out.end(), [](auto b) { return b == 0; });
    };
    unsigned char mid[16];
    std::memset(mid, 0x22, sizeof mid);
    // The same message with every host up, for comparison; then acknowledged away.
    {
        std::vector<unsigned char> out(rebuilt);
        t = std::chrono::steady_clock::now();
        if (zv_client_send_erasure(c, routes.data(), keys.data(), n, k, send_address, ssk, mid,
                                   payload.data(), payload.size()) != 0)
            return 1;
        const double send_s = since(t);
        t = std::chrono::steady_clock::now();
        const size_t got = zv_client_recv_erasure(c, routes.data(), keys.data(), n, k, id, rsk,
                                                  out.data(), out.size());
        std::printf("all hosts up: send %.2f s, receive %.2f s (%s)\n", send_s, since(t),
                    whole(got, out) ? "whole" : "WRONG");
        if (!whole(got, out)) return 1;
        for (size_t i = 0; i < n; ++i)
            if (zv_client_ack(c, &routes[32 * i], &keys[1184 * i], id, rsk) != 0) return 1;
    }
    hand_over(go + "/registered", go + "/send");

    std::memset(mid, 0x33, sizeof mid);
    t = std::chrono::steady_clock::now();
    const int sent = zv_client_send_erasure(c, routes.data(), keys.data(), n, k, send_address, ssk,
                                            mid, payload.data(), payload.size());
    std::printf("send %d of %zu coded: %s in %.2f s\n", static_cast<int>(k), n,
                sent == 0 ? "accepted" : "refused", since(t));
    if (sent != 0) return 1;
    std::vector<unsigned char> out(rebuilt);
    t = std::chrono::steady_clock::now();
    const size_t got = zv_client_recv_erasure(c, routes.data(), keys.data(), n, k, id, rsk,
                                              out.data(), out.size());
    std::printf("receive: %zu bytes in %.2f s, %s\n", got, since(t),
                whole(got, out) ? "whole" : "WRONG");
    if (!whole(got, out)) return 1;

    hand_over(go + "/received", go + "/again");
    mid[0] ^= 1;
    t = std::chrono::steady_clock::now();
    const int again = zv_client_send_erasure(c, routes.data(), keys.data(), n, k, send_address, ssk,
                                             mid, payload.data(), payload.size());
    std::printf("send with one postman more cut off: %s in %.2f s\n",
                again == 0 ? "accepted" : "refused", since(t));
    zv_client_free(c);
    return again == -1 ? 0 : 1;
}
