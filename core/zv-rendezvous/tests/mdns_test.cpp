#include "core/zv-rendezvous/mdns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace zv::rendezvous {
namespace {

using Bytes = std::vector<std::uint8_t>;

SocketAddress v4(const char* a, std::uint16_t port = 5353) {
    std::array<std::uint8_t, 4> b;
    inet_pton(AF_INET, a, b.data());
    return SocketAddress::ipv4(b, port);
}

SocketAddress v6(const char* a, std::uint16_t port = 5353) {
    std::array<std::uint8_t, 16> b;
    inet_pton(AF_INET6, a, b.data());
    return SocketAddress::ipv6(b, port);
}

TEST(DnsMessage, RoundTripOfEveryRecordKind) {
    const auto ad = mdns::make_advertisement("zavrona-node", 7000,
                                             {v4("192.0.2.5"), v6("fe80::1"), v6("2001:db8::7")});
    ASSERT_TRUE(ad);
    const auto bytes = dns::build(mdns::announcement(*ad));
    ASSERT_TRUE(bytes);
    const auto back = dns::parse(*bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->records.size(), 6u);
    EXPECT_TRUE(back->is_response());
    EXPECT_EQ(dns::dotted(back->records[0].name), "_zavrona._udp.local.");
    EXPECT_EQ(dns::dotted(back->records[0].target), "zavrona-node._zavrona._udp.local.");
    EXPECT_EQ(back->records[0].ttl, 4500u);
    EXPECT_EQ(back->records[1].type, dns::SRV);
    EXPECT_EQ(back->records[1].port, 7000);
    EXPECT_EQ(back->records[1].ttl, 120u);
    EXPECT_EQ(back->records[1].klass, dns::kClassIn | dns::kCacheFlush);
    EXPECT_EQ(dns::dotted(back->records[1].target), "zavrona-node.local.");
    EXPECT_EQ(back->records[2].data, Bytes{0});  // TXT without properties
    EXPECT_EQ(back->records[5].type, dns::AAAA);
    EXPECT_EQ(back->records[5].address, v6("2001:db8::7").ip);
}

TEST(DnsMessage, CompressedNamesAndMalformedPackets) {
    // Header, one answer: "local" at 12, then a PTR whose name points at it.
    Bytes p = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes local = {5, 'l', 'o', 'c', 'a', 'l', 0};
    Bytes good = p;
    good[7] = 1;
    good.insert(good.end(), {3, 'f', 'o', 'o', 0xc0, 12 + 4});  // name foo.<"local" at offset 16>
    good.insert(good.end(), local.begin(), local.end());
    // That layout puts "local" after the pointer; rebuild so it comes first.
    good = {0, 0, 0x84, 0, 0, 0, 0, 2, 0, 0, 0, 0};
    good.insert(good.end(), local.begin(), local.end());           // record 1 name at 12
    good.insert(good.end(), {0, 16, 0, 1, 0, 0, 0, 10, 0, 1, 0});  // TXT, 1 byte
    good.insert(good.end(), {3, 'f', 'o', 'o', 0xc0, 12});         // record 2 name: foo.local
    good.insert(good.end(), {0, 12, 0, 1, 0, 0, 0, 10, 0, 2, 0xc0, 12});  // PTR -> local
    const auto m = dns::parse(good);
    ASSERT_TRUE(m);
    EXPECT_EQ(dns::dotted(m->records[1].name), "foo.local.");
    EXPECT_EQ(dns::dotted(m->records[1].target), "local.");

    struct Case {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"short header", Bytes(11, 0)},
        {"counts beyond the packet", {0, 0, 0, 0, 0, 1, 0xff, 0xff, 0, 0, 0, 0}},
        {"pointer to itself", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1}},
        {"pointer forwards", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 14, 0, 0, 1, 0, 1}},
        {"reserved label kind", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0, 1, 0, 1}},
        {"label past the end", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 9, 'a', 0}},
        {"question cut", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1}},
        {"A of 5 bytes",
         {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5}},
        {"rdata past the end",
         {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 9, 0}},
        {"SRV without target", {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 33,
                                0, 1, 0,    0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 80}},
    };
    for (const auto& c : cases) EXPECT_FALSE(dns::parse(c.packet)) << c.what;

    // A name over 255 bytes on the wire, made of valid 63-byte labels.
    Bytes longname = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        longname.push_back(63);
        longname.insert(longname.end(), 63, 'x');
    }
    longname.insert(longname.end(), {0, 0, 1, 0, 1});
    EXPECT_FALSE(dns::parse(longname));
}

TEST(Mdns, InstanceNames) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"zavrona-node", true},
        {std::string(63, 'n'), true},
        {std::string(64, 'n'), false},
        {std::string(248, 'n'), false},
        {std::string(249, 'n'), false},
        {"", false},
        {"a..b", false},
        {".a", false},
        {"a.b", true},
        {"café", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mdns::make_advertisement(c.name, 1, {}).has_value(), c.ok)
            << c.name.size() << " " << c.name;
    const auto ad = mdns::make_advertisement("a.b", 1, {});
    EXPECT_EQ(dns::dotted(ad->host), "a.b.local.");
    EXPECT_EQ(ad->instance.front(), "a.b");  // one label for the instance
}

TEST(Mdns, AnswersOnlyItsOwnQuestions) {
    const auto ad = *mdns::make_advertisement("node1", 7000, {v4("192.0.2.5"), v6("2001:db8::1")});
    auto ask = [&](const char* name, std::uint16_t type) {
        dns::Message q;
        q.questions.push_back({dns::name_of(name), type, dns::kClassIn});
        return mdns::answer(ad, q);
    };
    const auto ptr = ask("_ZAVRONA._udp.local.", dns::PTR);
    ASSERT_TRUE(ptr);
    EXPECT_EQ(ptr->records.size(), 5u);
    const auto aaaa = ask("node1.local.", dns::AAAA);
    ASSERT_TRUE(aaaa);
    ASSERT_EQ(aaaa->records.size(), 1u);
    EXPECT_EQ(aaaa->records[0].type, dns::AAAA);
    EXPECT_TRUE(ask("node1._zavrona._udp.local.", dns::SRV));
    EXPECT_FALSE(ask("_other._udp.local.", dns::PTR));
    EXPECT_FALSE(ask("node2.local.", dns::A));
    dns::Message response = *ptr;
    EXPECT_FALSE(mdns::answer(ad, response));  // responses are never answered

    // Tied to interfaces, each interface hears only its own addresses.
    auto tied = ad;
    tied.interfaces = {1, 2};
    dns::Message q;
    q.questions.push_back({dns::name_of("_zavrona._udp.local."), dns::PTR, dns::kClassIn});
    for (unsigned interface : {1u, 2u}) {
        const auto on = mdns::answer(tied, q, interface);
        ASSERT_TRUE(on);
        ASSERT_EQ(on->records.size(), 4u) << interface;
        EXPECT_EQ(on->records[3].address, ad.addresses[interface - 1].ip) << interface;
        EXPECT_EQ(mdns::announcement(tied, false, interface).records.size(), 4u) << interface;
    }
    EXPECT_EQ(mdns::announcement(tied).records.size(), 5u);
}

TEST(Mdns, BrowserPairsRecordsBySource) {
    // Two nodes with the same default name announce different ports and addresses.
    const auto a = *mdns::make_advertisement("zavrona-node", 7000, {v4("192.0.2.1")});
    const auto b =
        *mdns::make_advertisement("zavrona-node", 8000, {v4("192.0.2.2"), v6("fe80::2")});
    mdns::Collector c;
    c.add(mdns::announcement(a), v4("192.0.2.1"), "eth0");
    c.add(mdns::announcement(b), v4("192.0.2.2"), "eth0");
    c.add(mdns::announcement(a), v4("192.0.2.1"), "eth0");  // repeats count once
    const std::vector<std::string> want = {"192.0.2.1:7000", "192.0.2.2:8000", "fe80::2%eth0:8000"};
    EXPECT_EQ(c.entries(), want);

    // Records split over packets: the address only pairs when it comes from the same sender.
    mdns::Collector split;
    dns::Message first = mdns::announcement(a);
    first.records.resize(3);  // PTR, SRV, TXT
    split.add(first, v4("192.0.2.1"), "");
    ASSERT_EQ(split.wanted().size(), 1u);
    EXPECT_EQ(split.wanted()[0].type, dns::ANY);
    EXPECT_EQ(dns::dotted(split.wanted()[0].name), "zavrona-node.local.");
    dns::Message addr = mdns::announcement(b);
    addr.records.erase(addr.records.begin(), addr.records.begin() + 3);
    split.add(addr, v4("192.0.2.9"), "");  // same host name, other sender: ignored
    EXPECT_TRUE(split.entries().empty());
    dns::Message own = mdns::announcement(a);
    own.records.erase(own.records.begin(), own.records.begin() + 3);
    split.add(own, v4("192.0.2.1"), "");
    EXPECT_EQ(split.entries(), std::vector<std::string>{"192.0.2.1:7000"});
    EXPECT_TRUE(split.wanted().empty());

    // A responder that answers in three packets, the SRV before the PTR and
    // the addresses last, still resolves; a PTR alone makes the browser ask
    // for the SRV it left out.
    const auto whole = mdns::announcement(a);
    auto only = [&](std::uint16_t type) {
        dns::Message m = whole;
        std::erase_if(m.records, [&](const dns::Record& r) { return r.type != type; });
        return m;
    };
    mdns::Collector third_party;
    third_party.add(only(dns::PTR), v4("192.0.2.1"), "");
    ASSERT_EQ(third_party.wanted().size(), 1u);
    EXPECT_EQ(third_party.wanted()[0].type, dns::SRV);
    EXPECT_EQ(dns::dotted(third_party.wanted()[0].name), "zavrona-node._zavrona._udp.local.");
    mdns::Collector reordered;
    reordered.add(only(dns::SRV), v4("192.0.2.1"), "");
    reordered.add(only(dns::PTR), v4("192.0.2.1"), "");
    reordered.add(only(dns::A), v4("192.0.2.1"), "");
    EXPECT_EQ(reordered.entries(), std::vector<std::string>{"192.0.2.1:7000"});
    // Records of another service type, or a PTR target that is not one label in
    // front of ours, name no instance.
    mdns::Collector foreign;
    dns::Message other = only(dns::PTR);
    other.records[0].target = dns::name_of("x.y._zavrona._udp.local.");
    foreign.add(other, v4("192.0.2.1"), "");
    dns::Message srv = only(dns::SRV);
    srv.records[0].name = dns::name_of("zavrona-node._other._udp.local.");
    foreign.add(srv, v4("192.0.2.1"), "");
    foreign.add(only(dns::A), v4("192.0.2.1"), "");
    EXPECT_TRUE(foreign.wanted().empty());
    EXPECT_TRUE(foreign.entries().empty());

    // A flood of instances and addresses from the network stops at the caps:
    // the first ones still resolve, the rest are not taken.
    mdns::Collector flooded;
    dns::Message flood;
    flood.flags = 0x8400;
    for (std::size_t i = 0; i < mdns::Collector::kMaxInstances + 10; ++i) {
        dns::Record srv;
        srv.name = dns::name_of("n" + std::to_string(i) + "._zavrona._udp.local.");
        srv.type = dns::SRV;
        srv.ttl = 120;
        srv.port = 9000;
        srv.target = dns::name_of("h.local.");
        flood.records.push_back(srv);
    }
    for (std::size_t i = 0; i < mdns::Collector::kMaxAddresses + 10; ++i) {
        dns::Record a;
        a.name = dns::name_of("h.local.");
        a.type = dns::A;
        a.ttl = 120;
        a.address =
            v4(("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str()).ip;
        flood.records.push_back(a);
    }
    flooded.add(flood, v4("192.0.2.7"), "");
    // Instances named without their SRV: only as many are asked for as are taken.
    mdns::Collector named;
    dns::Message ptrs;
    ptrs.flags = 0x8400;
    for (std::size_t i = 0; i < mdns::Collector::kMaxInstances + 10; ++i) {
        dns::Record ptr;
        ptr.name = dns::name_of("_zavrona._udp.local.");
        ptr.type = dns::PTR;
        ptr.ttl = 4500;
        ptr.target = dns::name_of("n" + std::to_string(i) + "._zavrona._udp.local.");
        ptrs.records.push_back(ptr);
    }
    named.add(ptrs, v4("192.0.2.7"), "");
    EXPECT_EQ(named.wanted().size(), mdns::Collector::kMaxInstances);
    // One port, so one entry per address taken.
    EXPECT_EQ(flooded.entries().size(), mdns::Collector::kMaxAddresses);
    EXPECT_EQ(flooded.entries().front(), "10.0.0.0:9000");

    // A goodbye (TTL 0) adds nothing.
    mdns::Collector bye;
    bye.add(mdns::announcement(a, true), v4("192.0.2.1"), "");
    EXPECT_TRUE(bye.entries().empty());
}

TEST(Mdns, EntryTexts) {
    EXPECT_EQ(mdns::entry_text(v6("fe80::1"), 7000, "en0"), "fe80::1%en0:7000");
    EXPECT_EQ(mdns::entry_text(v6("fe80::1"), 7000, ""), "fe80::1:7000");
    EXPECT_EQ(mdns::entry_text(v6("2001:db8::1"), 7000, "en0"), "2001:db8::1:7000");
    EXPECT_EQ(mdns::entry_text(v6("::ffff:1.2.3.4"), 1, ""), "::ffff:1.2.3.4:1");
    EXPECT_EQ(mdns::entry_text(v4("10.1.2.3"), 65535, "eth0"), "10.1.2.3:65535");
}

}  // namespace
}  // namespace zv::rendezvous
