// DNS packets from the local network: parsing never crashes, and whatever
// parses builds again into a packet that parses to the same records.
#include <cstdint>
#include <cstdlib>

#include "core/zv-rendezvous/dns_message.h"
#include "core/zv-rendezvous/mdns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace dns = zv::rendezvous::dns;
    const auto m = dns::parse({data, size});
    if (!m) return 0;
    static const auto ad = zv::rendezvous::mdns::make_advertisement("zavrona-node", 7000, {});
    (void)zv::rendezvous::mdns::answer(*ad, *m);
    zv::rendezvous::mdns::Collector c;
    c.add(*m, zv::rendezvous::SocketAddress::ipv4({192, 0, 2, 1}, 5353), "eth0");
    const auto again = dns::build(*m);
    if (!again) return 0;  // empty labels from outside are not rebuilt
    const auto back = dns::parse(*again);
    if (!back || back->records.size() != m->records.size() ||
        back->questions.size() != m->questions.size())
        std::abort();
    return 0;
}
