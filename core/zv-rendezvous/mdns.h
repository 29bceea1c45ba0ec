// Multicast DNS service discovery for one service type: an advertiser that
// answers for this node and a browser that collects the nodes it hears.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv-rendezvous/address.h"
#include "zv-rendezvous/dns_message.h"

namespace zv::rendezvous::mdns {

inline constexpr std::string_view kServiceType = "_zavrona._udp.local.";
inline constexpr std::string_view kDefaultInstance = "zavrona-node";
inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::uint32_t kHostTtl = 120;    // address and SRV records
inline constexpr std::uint32_t kOtherTtl = 4500;  // PTR and TXT

struct Advertisement {
    dns::Name service;   // _zavrona._udp.local
    dns::Name instance;  // <instance>._zavrona._udp.local
    dns::Name host;      // <instance>.local
    std::uint16_t port = 0;
    std::vector<SocketAddress> addresses;  // ports unused
};

// Nothing when the instance name cannot stand as one DNS label (empty or
// over 63 bytes) or its host name is not a valid name.
std::optional<Advertisement> make_advertisement(std::string_view instance, std::uint16_t port,
                                                std::vector<SocketAddress> addresses);

// The unsolicited announcement (ttl_scale 0 makes it a goodbye).
dns::Message announcement(const Advertisement& ad, bool goodbye = false);
// The answer to a query, or nothing when no question is ours.
std::optional<dns::Message> answer(const Advertisement& ad, const dns::Message& query);
dns::Message browse_query();

// Browse-side state: records are paired with the instance only when they
// came from the same source, so two nodes that announce the same host name
// never mix their ports and addresses.
class Collector {
public:
    // Feeds one response from `source`; link-local IPv6 addresses get the
    // arrival interface's name.
    void add(const dns::Message& response, const SocketAddress& source, const std::string& interface_name);
    // Entry texts in the order first met, each once.
    const std::vector<std::string>& entries() const noexcept { return entries_; }
    // Host names whose addresses are still wanted, per source.
    std::vector<std::pair<SocketAddress, dns::Name>> wanted_hosts() const;

private:
    struct Instance {
        SocketAddress source;
        dns::Name name;
        std::optional<std::uint16_t> port;
        dns::Name host;
    };
    struct HostAddress {
        SocketAddress source;
        dns::Name host;
        SocketAddress address;
        std::string interface_name;
    };
    void emit();
    std::vector<Instance> instances_;
    std::vector<HostAddress> addresses_;
    std::vector<std::string> entries_;
};

// "a.b.c.d:port", or "v6:port" without brackets, link-local ones with
// "%interface" after the address.
std::string entry_text(const SocketAddress& a, std::uint16_t port, const std::string& interface_name);

// The host's own addresses: those of every interface that is up, loopback
// only when there is nothing else.
std::vector<SocketAddress> host_addresses();

class Advertiser {
public:
    // Nothing when the name is refused or no socket can be opened.
    static std::unique_ptr<Advertiser> start(std::string_view instance, std::uint16_t port);
    // Asks the thread to send its goodbye and end; does not wait for it.
    virtual ~Advertiser() = default;
};

// Collects for the whole time-out; nothing when no socket could be opened.
std::optional<std::vector<std::string>> browse(std::uint32_t timeout_ms);

}  // namespace zv::rendezvous::mdns
