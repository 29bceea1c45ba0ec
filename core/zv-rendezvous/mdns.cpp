#include "mdns.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace zv::rendezvous::mdns {

namespace {

dns::Name join(const dns::Name& a, const dns::Name& b) {
    dns::Name n = a;
    n.insert(n.end(), b.begin(), b.end());
    return n;
}

bool is_link_local_v6(const SocketAddress& a) noexcept {
    return a.v6 && a.ip[0] == 0xfe && (a.ip[1] & 0xc0) == 0x80;
}

dns::Record record(const dns::Name& name, std::uint16_t type, std::uint32_t ttl, bool unique) {
    dns::Record r;
    r.name = name;
    r.type = type;
    r.klass = static_cast<std::uint16_t>(dns::kClassIn | (unique ? dns::kCacheFlush : 0));
    r.ttl = ttl;
    return r;
}

void add_ptr(const Advertisement& ad, std::vector<dns::Record>& out, bool goodbye) {
    auto r = record(ad.service, dns::PTR, goodbye ? 0 : kOtherTtl, false);
    r.target = ad.instance;
    out.push_back(std::move(r));
}

void add_srv_txt(const Advertisement& ad, std::vector<dns::Record>& out, bool goodbye) {
    auto srv = record(ad.instance, dns::SRV, goodbye ? 0 : kHostTtl, true);
    srv.port = ad.port;
    srv.target = ad.host;
    out.push_back(std::move(srv));
    auto txt = record(ad.instance, dns::TXT, goodbye ? 0 : kOtherTtl, true);
    txt.data = {0};  // no properties: one empty string
    out.push_back(std::move(txt));
}

bool valid_on(const Advertisement& ad, std::size_t i, unsigned interface) noexcept {
    return interface == 0 || ad.interfaces.size() != ad.addresses.size() ||
           ad.interfaces[i] == interface;
}

void add_addresses(const Advertisement& ad, std::vector<dns::Record>& out, bool goodbye,
                   unsigned interface, std::uint16_t only = 0) {
    for (std::size_t i = 0; i < ad.addresses.size(); ++i) {
        if (!valid_on(ad, i, interface)) continue;
        const SocketAddress& a = ad.addresses[i];
        const std::uint16_t type = a.v6 ? dns::AAAA : dns::A;
        if (only != 0 && only != dns::ANY && only != type) continue;
        auto r = record(ad.host, type, goodbye ? 0 : kHostTtl, true);
        r.address = a.ip;
        out.push_back(std::move(r));
    }
}

}  // namespace

std::optional<Advertisement> make_advertisement(std::string_view instance, std::uint16_t port,
                                                std::vector<SocketAddress> addresses) {
    if (instance.empty() || instance.size() > dns::kMaxLabel) return std::nullopt;
    Advertisement ad;
    ad.service = dns::name_of(kServiceType);
    ad.instance = join({std::string(instance)}, ad.service);
    ad.host = join(dns::name_of(instance), {"local"});
    if (!dns::valid_name(ad.instance) || !dns::valid_name(ad.host)) return std::nullopt;
    ad.port = port;
    ad.addresses = std::move(addresses);
    return ad;
}

dns::Message announcement(const Advertisement& ad, bool goodbye, unsigned interface) {
    dns::Message m;
    m.flags = 0x8400;  // response, authoritative
    add_ptr(ad, m.records, goodbye);
    add_srv_txt(ad, m.records, goodbye);
    add_addresses(ad, m.records, goodbye, interface);
    return m;
}

std::optional<dns::Message> answer(const Advertisement& ad, const dns::Message& query,
                                   unsigned interface) {
    if (query.is_response()) return std::nullopt;
    dns::Message m;
    m.flags = 0x8400;
    bool any = false;
    for (const dns::Question& q : query.questions) {
        const bool any_type = q.type == dns::ANY;
        if (dns::same_name(q.name, ad.service) && (q.type == dns::PTR || any_type)) {
            // The rest goes along so a browser needs no second round.
            add_ptr(ad, m.records, false);
            add_srv_txt(ad, m.records, false);
            add_addresses(ad, m.records, false, interface);
            any = true;
        } else if (dns::same_name(q.name, ad.instance) &&
                   (q.type == dns::SRV || q.type == dns::TXT || any_type)) {
            add_srv_txt(ad, m.records, false);
            add_addresses(ad, m.records, false, interface);
            any = true;
        } else if (dns::same_name(q.name, ad.host) &&
                   (q.type == dns::A || q.type == dns::AAAA || any_type)) {
            add_addresses(ad, m.records, false, interface, q.type);
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return m;
}

dns::Message browse_query() {
    dns::Message m;
    m.questions.push_back({dns::name_of(kServiceType), dns::PTR, dns::kClassIn});
    return m;
}

namespace {

// An instance of our type is one label in front of the service type.
bool names_instance(const dns::Name& name, const dns::Name& service) {
    return name.size() == service.size() + 1 &&
           dns::same_name(dns::Name(name.begin() + 1, name.end()), service);
}

}  // namespace

std::vector<Collector::Instance>::iterator Collector::instance(const SocketAddress& source,
                                                               const dns::Name& name) {
    auto it = std::find_if(instances_.begin(), instances_.end(), [&](const Instance& i) {
        return i.source == source && dns::same_name(i.name, name);
    });
    if (it != instances_.end() || instances_.size() >= kMaxInstances) return it;
    instances_.push_back({source, name, std::nullopt, {}});
    return std::prev(instances_.end());
}

void Collector::add(const dns::Message& response, const SocketAddress& source,
                    const std::string& interface_name) {
    if (!response.is_response()) return;
    const dns::Name service = dns::name_of(kServiceType);
    for (const dns::Record& r : response.records) {
        if (r.ttl == 0) continue;
        if (r.type == dns::PTR && dns::same_name(r.name, service) &&
            names_instance(r.target, service)) {
            instance(source, r.target);
        } else if (r.type == dns::SRV && names_instance(r.name, service)) {
            // An SRV names its instance as well as a PTR does, in whatever packet it comes.
            auto it = instance(source, r.name);
            if (it == instances_.end()) continue;
            it->port = r.port;
            it->host = r.target;
        } else if (r.type == dns::A || r.type == dns::AAAA) {
            const SocketAddress a =
                r.type == dns::A ? SocketAddress::ipv4(
                                       {r.address[0], r.address[1], r.address[2], r.address[3]}, 0)
                                 : SocketAddress::ipv6(r.address, 0);
            const bool known =
                std::any_of(addresses_.begin(), addresses_.end(), [&](const HostAddress& h) {
                    return h.source == source && dns::same_name(h.host, r.name) && h.address == a;
                });
            if (!known && addresses_.size() < kMaxAddresses)
                addresses_.push_back({source, r.name, a, interface_name});
        }
    }
    emit();
}

void Collector::emit() {
    for (const Instance& i : instances_) {
        if (!i.port) continue;
        for (const HostAddress& h : addresses_) {
            if (!(h.source == i.source) || !dns::same_name(h.host, i.host)) continue;
            std::string text = entry_text(h.address, *i.port, h.interface_name);
            if (std::find(entries_.begin(), entries_.end(), text) == entries_.end())
                entries_.push_back(std::move(text));
        }
    }
}

std::vector<dns::Question> Collector::wanted() const {
    std::vector<dns::Question> out;
    auto ask = [&](const dns::Name& name, std::uint16_t type) {
        const bool asked = std::any_of(out.begin(), out.end(), [&](const dns::Question& q) {
            return q.type == type && dns::same_name(q.name, name);
        });
        if (!asked) out.push_back({name, type, dns::kClassIn});
    };
    for (const Instance& i : instances_) {
        if (!i.port) {
            ask(i.name, dns::SRV);
            continue;
        }
        const bool have =
            std::any_of(addresses_.begin(), addresses_.end(), [&](const HostAddress& h) {
                return h.source == i.source && dns::same_name(h.host, i.host);
            });
        if (!have) ask(i.host, dns::ANY);
    }
    return out;
}

std::string entry_text(const SocketAddress& a, std::uint16_t port,
                       const std::string& interface_name) {
    std::string text = address_text(a);
    if (is_link_local_v6(a) && !interface_name.empty()) text += "%" + interface_name;
    return text + ":" + std::to_string(port);
}

InterfaceAddresses host_addresses() {
    InterfaceAddresses outside, loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP)) continue;
        const auto a = SocketAddress::from_sockaddr(i->ifa_addr);
        const unsigned index = if_nametoindex(i->ifa_name);
        if (!a || index == 0) continue;
        auto& into = (i->ifa_flags & IFF_LOOPBACK) ? loopback : outside;
        into.addresses.push_back(*a);
        into.interfaces.push_back(index);
    }
    freeifaddrs(list);
    return outside.addresses.empty() ? loopback : outside;
}

namespace {

// The IPv4 and IPv6 sockets on port 5353, joined to the groups on every
// multicast interface.
class Sockets {
  public:
    ~Sockets() {
        for (int fd : {v4_, v6_})
            if (fd >= 0) close(fd);
    }

    bool open() {
        v4_ = open_v4();
        v6_ = open_v6();
        return v4_ >= 0 || v6_ >= 0;
    }

    void send(const std::vector<std::uint8_t>& packet) {
        send_each([&](unsigned) { return std::optional(packet); });
    }

    // Sends on every joined interface what `make` builds for it (nothing
    // when it builds nothing).
    template <typename Make>
    void send_each(Make make) {
        for (unsigned index : v4_interfaces_)
            if (const auto packet = make(index)) send_on(index, false, *packet);
        for (unsigned index : v6_interfaces_)
            if (const auto packet = make(index)) send_on(index, true, *packet);
    }

    // To the group of one family on one interface.
    void send_on(unsigned index, bool v6, const std::vector<std::uint8_t>& packet) {
        if (!v6 && v4_ >= 0) {
            ip_mreqn m{};
            m.imr_ifindex = static_cast<int>(index);
            setsockopt(v4_, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
            sendto(v4_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        } else if (v6 && v6_ >= 0) {
            setsockopt(v6_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(kPort);
            to.sin6_scope_id = index;
            inet_pton(AF_INET6, "ff02::fb", &to.sin6_addr);
            sendto(v6_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        }
    }

    void send_to(const std::vector<std::uint8_t>& packet, const sockaddr_storage& to) {
        const int fd = to.ss_family == AF_INET6 ? v6_ : v4_;
        if (fd < 0) return;
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    }

    struct Packet {
        std::vector<std::uint8_t> bytes;
        sockaddr_storage from{};
        unsigned interface_index = 0;
        std::string interface_name;
    };

    // Waits up to `ms` (or until `wake` is readable) for one packet.
    std::optional<Packet> receive(int ms, int wake) {
        pollfd fds[3] = {{v4_, POLLIN, 0}, {v6_, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 3, ms) <= 0) return std::nullopt;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            Packet p;
            p.bytes.resize(9000);
            alignas(cmsghdr) char control[256];
            iovec iov{p.bytes.data(), p.bytes.size()};
            msghdr msg{};
            msg.msg_name = &p.from;
            msg.msg_namelen = sizeof p.from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fds[i].fd, &msg, 0);
            if (n <= 0) continue;
            p.bytes.resize(static_cast<std::size_t>(n));
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                // The arrival interface in either family: a link-local address
                // heard in an IPv4 packet needs its interface as much as one
                // heard over IPv6, or the two would count as two addresses.
                unsigned index = 0;
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    index = info.ipi6_ifindex;
                } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    index = static_cast<unsigned>(info.ipi_ifindex);
                }
                char name[IF_NAMESIZE] = {};
                if (index != 0 && if_indextoname(index, name) != nullptr) {
                    p.interface_index = index;
                    p.interface_name = name;
                }
            }
            return p;
        }
        return std::nullopt;
    }

  private:
    static std::vector<std::pair<unsigned, int>> multicast_interfaces() {
        std::vector<std::pair<unsigned, int>> out;  // (index, family)
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return out;
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP) ||
                !(i->ifa_flags & IFF_MULTICAST))
                continue;
            const int family = i->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            const unsigned index = if_nametoindex(i->ifa_name);
            if (index != 0 &&
                std::find(out.begin(), out.end(), std::pair{index, family}) == out.end())
                out.emplace_back(index, family);
        }
        freeifaddrs(list);
        return out;
    }

    static void reuse(int fd) {
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }

    int open_v4() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        reuse(fd);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kPort);
        const unsigned char ttl = 255, loop = 1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(fd);
            return -1;
        }
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        const int one = 1;
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        for (auto [index, family] : multicast_interfaces()) {
            if (family != AF_INET) continue;
            ip_mreqn m{};
            inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
            m.imr_ifindex = static_cast<int>(index);
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0)
                v4_interfaces_.push_back(index);
        }
        if (v4_interfaces_.empty()) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int open_v6() {
        const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        reuse(fd);
        const int one = 1, hops = 255;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_port = htons(kPort);
        if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(fd);
            return -1;
        }
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
        for (auto [index, family] : multicast_interfaces()) {
            if (family != AF_INET6) continue;
            ipv6_mreq m{};
            inet_pton(AF_INET6, "ff02::fb", &m.ipv6mr_multiaddr);
            m.ipv6mr_interface = index;
            if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0)
                v6_interfaces_.push_back(index);
        }
        if (v6_interfaces_.empty()) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int v4_ = -1, v6_ = -1;
    std::vector<unsigned> v4_interfaces_, v6_interfaces_;
};

std::optional<SocketAddress> source_of(const sockaddr_storage& from) {
    return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&from));
}

// The advertiser's thread owns everything it touches, so the handle can be
// released without waiting for it.
struct AdvertiserState {
    Advertisement ad;
    Sockets sockets;
    int wake = -1;
    ~AdvertiserState() {
        if (wake >= 0) close(wake);
    }
};

bool has_addresses_on(const Advertisement& ad, unsigned interface) {
    for (std::size_t i = 0; i < ad.addresses.size(); ++i)
        if (valid_on(ad, i, interface)) return true;
    return false;
}

// The announcement for one interface; nothing where the host has no
// address to announce.
std::optional<std::vector<std::uint8_t>> announcement_on(const Advertisement& ad,
                                                         unsigned interface, bool goodbye) {
    if (!has_addresses_on(ad, interface)) return std::nullopt;
    return dns::build(announcement(ad, goodbye, interface));
}

void run_advertiser(std::shared_ptr<AdvertiserState> s) {
    using clock = std::chrono::steady_clock;
    const auto announce = [&](bool goodbye) {
        s->sockets.send_each([&](unsigned i) { return announcement_on(s->ad, i, goodbye); });
    };
    announce(false);
    auto next_announce = clock::now() + std::chrono::seconds(1);
    int announcements = 1;
    for (;;) {
        const auto now = clock::now();
        const int wait =
            announcements < 3
                ? static_cast<int>(std::max<long long>(
                      0, std::chrono::duration_cast<std::chrono::milliseconds>(next_announce - now)
                             .count()))
                : 1000;
        pollfd stop{s->wake, POLLIN, 0};
        if (poll(&stop, 1, 0) > 0) break;
        auto got = s->sockets.receive(wait, s->wake);
        if (announcements < 3 && clock::now() >= next_announce) {
            announce(false);
            ++announcements;
            next_announce = clock::now() + std::chrono::seconds(1);
        }
        if (!got) continue;
        const unsigned arrival = got->interface_index;
        if (arrival != 0 && !has_addresses_on(s->ad, arrival)) continue;
        const auto query = dns::parse(got->bytes);
        if (!query) continue;
        auto reply = answer(s->ad, *query, arrival);
        if (!reply) continue;
        const auto from = source_of(got->from);
        if (from && from->port != kPort) {
            // A one-shot query from another port wants a unicast answer with its id and question.
            reply->id = query->id;
            reply->questions = query->questions;
            for (auto& r : reply->records) r.klass = dns::kClassIn;
            if (const auto bytes = dns::build(*reply)) s->sockets.send_to(*bytes, got->from);
        } else if (const auto bytes = dns::build(*reply)) {
            // The answer goes back out where the question came in.
            if (arrival != 0 && from)
                s->sockets.send_on(arrival, from->v6, *bytes);
            else
                s->sockets.send(*bytes);
        }
    }
    announce(true);
}

class ThreadAdvertiser final : public Advertiser {
  public:
    explicit ThreadAdvertiser(std::shared_ptr<AdvertiserState> s) : state_(std::move(s)) {
        std::thread([s = state_] { run_advertiser(s); }).detach();
    }
    ~ThreadAdvertiser() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(state_->wake, &one, sizeof one);
    }

  private:
    std::shared_ptr<AdvertiserState> state_;
};

}  // namespace

std::unique_ptr<Advertiser> Advertiser::start(std::string_view instance, std::uint16_t port) {
    auto host = host_addresses();
    auto ad = make_advertisement(instance, port, std::move(host.addresses));
    if (!ad || ad->addresses.empty()) return nullptr;
    ad->interfaces = std::move(host.interfaces);
    auto s = std::make_shared<AdvertiserState>();
    s->ad = std::move(*ad);
    s->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake < 0 || !s->sockets.open()) return nullptr;
    return std::make_unique<ThreadAdvertiser>(std::move(s));
}

std::optional<std::vector<std::string>> browse(std::uint32_t timeout_ms) {
    using clock = std::chrono::steady_clock;
    if (timeout_ms == 0) return std::vector<std::string>{};
    Sockets sockets;
    if (!sockets.open()) return std::nullopt;
    const int wake = -1;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    Collector collector;
    auto next_query = clock::now();
    for (;;) {
        const auto now = clock::now();
        if (now >= deadline) break;
        if (now >= next_query) {
            if (const auto q = dns::build(browse_query())) sockets.send(*q);
            // Ask for what the answers so far left out.
            // A few questions per packet, so a crowded network cannot push one past its size.
            const auto wanted = collector.wanted();
            for (std::size_t i = 0; i < wanted.size(); i += 16) {
                dns::Message follow_up;
                follow_up.questions.assign(
                    wanted.begin() + static_cast<std::ptrdiff_t>(i),
                    wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), i + 16)));
                if (const auto q = dns::build(follow_up)) sockets.send(*q);
            }
            next_query = now + std::chrono::seconds(1);
        }
        const auto until = std::min(deadline, next_query);
        const int wait = static_cast<int>(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
        auto got = sockets.receive(wait, wake);
        if (!got) continue;
        const auto response = dns::parse(got->bytes);
        const auto from = source_of(got->from);
        if (response && from) collector.add(*response, *from, got->interface_name);
    }
    return collector.entries();
}

}  // namespace zv::rendezvous::mdns
