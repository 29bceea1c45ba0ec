#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nse_context.h"

// The follow-up jobs of a wake, after its content is back: box walk,
// outgoing hand-over, cargo and sweep, each only while the budget and the
// footprint allow.
namespace zv::nse {

inline constexpr std::uint64_t kFootprintCapMb = 15;

// The earlier of now + n and wake start + the wake budget.
clock::WallTime deadlineFrom(NseContext& ctx, clock::WallTime wakeStart, Millis n);
void runCargoJob(NseContext& ctx, std::string_view mid, std::string_view text,
                 clock::WallTime wakeStart);
void runAfterWork(NseContext& ctx, clock::WallTime wakeStart, bool boxJobAsked,
                  const std::optional<std::string>& mid, std::string_view text);

}  // namespace zv::nse
