#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "relay_context.h"

// The configured relays (`wakeBases`, else `wakeBase`; none built in), the
// elected one first, and the health probe that finds the doors.
namespace zv::relay {

Bases relayBases(const RelayContext& ctx);
Bases orderedRelayBases(const RelayContext& ctx, const Bases& list);

struct HealthAnswer {
    // Absent when the body carries no readable "caps" object.
    std::optional<std::set<std::string>> caps;
    std::int64_t ms = 0;
};

// The names whose "caps" member is true (or the number 1); absent when the
// body is not a JSON object with a "caps" object.
std::optional<std::set<std::string>> healthCaps(std::span<const std::uint8_t> body);

// Absent when the relay did not answer 200.
std::optional<HealthAnswer> fetchHealth(const RelayContext& ctx, std::string_view base,
                                        double timeout_seconds);
// Every base asked at once; those that answered (and have `need`, when they
// publish capabilities), fastest first.
Bases healthyRelays(const RelayContext& ctx, const Bases& bases,
                    std::optional<std::string_view> need, double timeout_seconds);
// Replaces the door list with the relays that can take blobs; one diary line.
void probeRelays(const RelayContext& ctx);

// The doors when there are any, else the configured relays; the elected first.
Bases relayDoorsOrBases(const RelayContext& ctx);

constexpr double kProbeTimeoutSeconds = 4.0;

}  // namespace zv::relay
