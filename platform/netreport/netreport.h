#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A one-shot picture of the network path, in place of the platform's path
// monitor.
namespace zv::netreport {

enum class InterfaceType { wifi, cellular, wired, loopback, other };

struct NetworkPath {
    bool satisfied = false;
    std::vector<InterfaceType> interfaces;  // in the order the system lists them
    bool ipv4 = false;
    bool ipv6 = false;
    bool dns = false;
    bool metered = false;
    bool constrained = false;
};

class PathMonitor {
  public:
    virtual ~PathMonitor() = default;
    // Blocks until the picture is taken; absent when none can be had.
    virtual std::optional<NetworkPath> snapshot() = 0;
};

// Interfaces from getifaddrs (up and running), IPv4 and IPv6 from the default
// routes of the routing tables, DNS from the resolver configuration. Linux
// has no notion of a metered or constrained path: both stay false. The root
// moves the files read, for tests.
class SystemPathMonitor final : public PathMonitor {
  public:
    explicit SystemPathMonitor(std::filesystem::path root = "/") : root_(std::move(root)) {}
    std::optional<NetworkPath> snapshot() override;

  private:
    std::filesystem::path root_;
};

// Answers the given path after the delay, or never (blocks for `never_for`
// and answers nothing) when given none.
class FakePathMonitor final : public PathMonitor {
  public:
    explicit FakePathMonitor(std::optional<NetworkPath> path, std::chrono::milliseconds delay = {},
                             std::chrono::milliseconds never_for = std::chrono::milliseconds(3000))
        : path_(std::move(path)), delay_(delay), never_for_(never_for) {}
    std::optional<NetworkPath> snapshot() override;

  private:
    std::optional<NetworkPath> path_;
    std::chrono::milliseconds delay_;
    std::chrono::milliseconds never_for_;
};

// Parsers of the kernel's and the resolver's files.
bool has_ipv4_default_route(std::string_view proc_net_route);
bool has_ipv6_default_route(std::string_view proc_net_ipv6_route);
bool has_nameserver(std::string_view resolv_conf);

}  // namespace zv::netreport
