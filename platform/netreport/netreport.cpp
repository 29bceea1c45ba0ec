#include "netreport.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text/text.h"

namespace zv::netreport {
namespace {

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::vector<std::string>> rows(std::string_view text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;) row.push_back(f);
        if (!row.empty()) out.push_back(std::move(row));
    }
    return out;
}

InterfaceType classify(const std::filesystem::path& root, const std::string& name, unsigned flags) {
    if ((flags & IFF_LOOPBACK) != 0) return InterfaceType::loopback;
    const auto sys = root / "sys/class/net" / name;
    std::error_code ec;
    if (std::filesystem::exists(sys / "wireless", ec) ||
        std::filesystem::exists(sys / "phy80211", ec))
        return InterfaceType::wifi;
    if (name.rfind("wwan", 0) == 0 || name.rfind("rmnet", 0) == 0) return InterfaceType::cellular;
    // Type 1 is Ethernet; a device link tells hardware from bridges and tunnels.
    if (text::trim_whitespace(read_text(sys / "type")) == "1" &&
        std::filesystem::exists(sys / "device", ec))
        return InterfaceType::wired;
    return InterfaceType::other;
}

}  // namespace

bool has_ipv4_default_route(std::string_view proc_net_route) {
    // Iface Destination Gateway Flags ...; flag 0x1 is "up".
    for (const auto& r : rows(proc_net_route)) {
        if (r.size() < 4 || r[0] == "Iface") continue;
        unsigned long flags = 0;
        try {
            flags = std::stoul(r[3], nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (r[1] == "00000000" && (flags & 1) != 0) return true;
    }
    return false;
}

bool has_ipv6_default_route(std::string_view proc_net_ipv6_route) {
    // destination, prefix length, source, source length, next hop, metric,
    // references, use, flags, device.
    for (const auto& r : rows(proc_net_ipv6_route)) {
        if (r.size() < 10 || r[9] == "lo") continue;
        if (r[0] == std::string(32, '0') && r[1] == "00") {
            unsigned long flags = 0;
            try {
                flags = std::stoul(r[8], nullptr, 16);
            } catch (const std::exception&) {
                continue;
            }
            // Up (0x1) and not a reject route (0x200).
            if ((flags & 1) != 0 && (flags & 0x200) == 0) return true;
        }
    }
    return false;
}

bool has_nameserver(std::string_view resolv_conf) {
    for (const auto& r : rows(resolv_conf))
        if (r.size() >= 2 && r[0] == "nameserver") return true;
    return false;
}

std::optional<NetworkPath> SystemPathMonitor::snapshot() {
    NetworkPath p;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        std::vector<std::string> seen;
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_name == nullptr || (a->ifa_flags & IFF_UP) == 0 ||
                (a->ifa_flags & IFF_RUNNING) == 0)
                continue;
            const std::string name = a->ifa_name;
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            p.interfaces.push_back(classify(root_, name, a->ifa_flags));
        }
        ::freeifaddrs(list);
    }
    p.ipv4 = has_ipv4_default_route(read_text(root_ / "proc/net/route"));
    p.ipv6 = has_ipv6_default_route(read_text(root_ / "proc/net/ipv6_route"));
    p.dns = has_nameserver(read_text(root_ / "etc/resolv.conf"));
    p.satisfied = p.ipv4 || p.ipv6;
    return p;
}

std::optional<NetworkPath> FakePathMonitor::snapshot() {
    if (!path_) {
        std::this_thread::sleep_for(never_for_);
        return std::nullopt;
    }
    std::this_thread::sleep_for(delay_);
    return path_;
}

}  // namespace zv::netreport
