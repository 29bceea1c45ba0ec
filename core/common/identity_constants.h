#pragma once

// Fixed protocol values of the conversation archive, the coin ledger and the
// name directory. Peers and stored files depend on every byte here: a change
// breaks compatibility, and the known-answer tests pin each one.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace zv::identity {

// Conversation archive.
inline constexpr Label kWriterTagLabel{"zv-history-writer"};
inline constexpr Label kHistoryAdLabel{"zv-history"};
inline constexpr Label kMediaAdLabel{"zv-media-vault"};
inline constexpr Label kMerkleLeafLabel{"zv-msg-leaf"};
inline constexpr Label kMerkleNodeLabel{"zv-msg-node"};

// Coin ledger.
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

// Name directory.
inline constexpr Label kNameChainLabel{"zv-name-chain"};
static_assert(kNameChainLabel.size() == 13);
inline constexpr Label kNameSlotLabel{"zv-name-slot"};
inline constexpr Label kNameCommitLabel{"zv-name-commit"};
inline constexpr Label kNamePuzzleLabel{"zv-name-puzzle"};
inline constexpr Label kNameFirstLabel{"zv-name-first"};
inline constexpr Label kNameTagLabel{"zv-name-tag"};
inline constexpr Label kNameOwnLabel{"zv-name-own"};
inline constexpr Label kNameContactLabel{"zv-name-contact-key"};
inline constexpr std::uint32_t kNameReqKeyIterations = 1u << 20;

}  // namespace zv::identity
