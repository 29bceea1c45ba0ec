#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/common/bytes.h"
#include "core/common/crypto.h"

namespace zv::coin {

using u128 = unsigned __int128;

constexpr std::size_t kStateLen = 113;
constexpr std::size_t kSendSummaryLen = 88;
constexpr std::size_t kRecordV3Len = 5443;
constexpr std::size_t kRecordV2Len = 5362;
constexpr std::size_t kOwnerKeyLen = 1952;

struct State {
    Digest head{};
    std::uint64_t steps = 0;
    std::uint64_t born = 0;
    std::uint64_t mint_until = 0;
    u128 balance = 0;
    u128 genesis_pot = 0;
    std::uint64_t last_seen = 0;
    std::uint8_t genesis_closed = 0;
    u128 minted = 0;
};

struct SendSummary {
    Digest sender{};
    std::uint64_t amount = 0;
    std::uint64_t sent_at = 0;
    Digest to{};
    std::uint64_t split = 0;
};

// Nothing when the genesis flag is neither 0 nor 1.
std::optional<State> parse_state(std::span<const std::uint8_t, kStateLen> in) noexcept;
void write_state(const State& s, std::span<std::uint8_t, kStateLen> out) noexcept;
SendSummary parse_send_summary(std::span<const std::uint8_t, kSendSummaryLen> in) noexcept;

// 2 x sum of max(1, min(floor(log2 t), 13)) for t = 1 .. age.
u128 allowance(std::uint64_t age) noexcept;

// The payee digest a send designates for the owner of a claim.
Digest payee_digest(std::span<const std::uint8_t, 32> owner,
                    std::span<const std::uint8_t, 32> data_b) noexcept;

enum : int {
    kApplied = 0,
    kMalformed = -15,
    kNotOnHead = 1,
    kOverspend = 2,
    kSplit = 3,
    kGenesisClosed = 4,
    kGenesisLate = 5,
    kGenesisAmount = 6,
    kGenesisPast = 7,
    kNoBirth = 8,
    kInterval = 9,
    kAllowance = 10,
    kNoSend = 11,
    kAmount = 12,
    kNotYours = 13,
    kEarly = 14,
    kSettled = 15,
};

struct StepOutcome {
    int code = kMalformed;  // kApplied, a refusal 1..15, or kMalformed
    State state;            // meaningful only when applied
    std::uint64_t pot_drawn = 0;
    bool pot_drawn_set = false;
};

// Applies one ledger record to a state. Signatures are not looked at.
StepOutcome step(const State& in, ByteView record, std::uint64_t now, const SendSummary* send,
                 bool settled) noexcept;

// The state with the age accrual applied at max(now, last_seen).
State at_now(const State& in, std::uint64_t now) noexcept;

// The text of a refusal code 1..15; empty for any other code.
std::string_view refusal_text(std::uint32_t code) noexcept;

}  // namespace zv::coin
