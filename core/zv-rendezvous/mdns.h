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

#include "address.h"
#include "dns_message.h"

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
    // The interface index of each address, parallel to `addresses`; empty
    // when the addresses are not tied to interfaces.
    std::vector<unsigned> interfaces;
};

// Nothing when the instance name cannot stand as one DNS label (empty or
// over 63 bytes) or its host name is not a valid name.
std::optional<Advertisement> make_advertisement(std::string_view instance, std::uint16_t port,
                                                std::vector<SocketAddress> addresses);

// What is sent on one interface carries only the addresses valid there
// (interface 0: all of them), so a browser never takes an address of another
// link, nor a link-local one of another interface, for one of its own.
// The unsolicited announcement; a goodbye has every TTL at 0.
dns::Message announcement(const Advertisement& ad, bool goodbye = false, unsigned interface = 0);
// The answer to a query that came in on `interface`, or nothing when no
// question is ours.
std::optional<dns::Message> answer(const Advertisement& ad, const dns::Message& query,
                                   unsigned interface = 0);
dns::Message browse_query();

// Browse-side state: records are paired with the instance only when they
// came from the same source, so two nodes that announce the same host name
// never mix their ports and addresses.
class Collector {
  public:
    // Anyone on the network can send records; past these counts a browse
    // takes no more, so its work stays bounded by its time-out.
    static constexpr std::size_t kMaxInstances = 256;
    static constexpr std::size_t kMaxAddresses = 1024;

    // Feeds one response from `source`; link-local IPv6 addresses get the
    // arrival interface's name.
    void add(const dns::Message& response, const SocketAddress& source,
             const std::string& interface_name);
    // Entry texts in the order first met, each once.
    const std::vector<std::string>& entries() const noexcept { return entries_; }
    // What is still missing, as questions: the SRV of an instance named
    // without its port, the addresses of a host named without them. A
    // responder may answer in several packets and leave out the additional
    // records, so the browser asks for each part it lacks.
    std::vector<dns::Question> wanted() const;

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
    // The instance, added when it is new and there is room; end() otherwise.
    std::vector<Instance>::iterator instance(const SocketAddress& source, const dns::Name& name);
    std::vector<Instance> instances_;
    std::vector<HostAddress> addresses_;
    std::vector<std::string> entries_;
};

// "a.b.c.d:port", or "v6:port" without brackets, link-local ones with
// "%interface" after the address.
std::string entry_text(const SocketAddress& a, std::uint16_t port,
                       const std::string& interface_name);

// The host's own addresses with the index of their interface: those of
// every interface that is up, loopback only when there is nothing else.
struct InterfaceAddresses {
    std::vector<SocketAddress> addresses;
    std::vector<unsigned> interfaces;
};
InterfaceAddresses host_addresses();

// Announces three times a second apart, answers queries, and says goodbye
// when stopped. It does not probe for its names first (see zavrona/mdns.h).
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
