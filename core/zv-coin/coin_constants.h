#pragma once

// Fixed protocol values of the coin ledger. Peers and stored records depend
// on every byte here: a change breaks compatibility, and the known-answer
// tests pin each one.

#include <cstdint>
#include <string_view>

#include "core/common/bytes.h"

namespace zv::coin {

inline constexpr Label kCoinPayeeLabel{"zv-coin-to"};
static_assert(kCoinPayeeLabel.size() == 10);
inline constexpr std::string_view kCoinMagic = "ZVTX";
inline constexpr std::string_view kCoinFold = "fold-6";
inline constexpr std::uint64_t kGenesisNeedsAgeFrom = 1792354500;  // 2026-10-18 20:15:00 UTC
inline constexpr std::uint64_t kGenesisLastSecond = 1792443599;    // 2026-10-19 20:59:59 UTC
inline constexpr std::uint64_t kAgeAccrualFrom = 1792702800;       // 2026-10-22 21:00:00 UTC
inline constexpr std::uint64_t kGenesisMaxAmount = 110040864;
inline constexpr std::uint64_t kReclaimAfterSeconds = 86400;
inline constexpr std::uint64_t kMintMinIntervalSeconds = 60;

}  // namespace zv::coin
