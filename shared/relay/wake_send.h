#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "relay_context.h"

// Wake letters to the relays: the payload sealed afresh for every relay under
// the key of the minute it is sent in, posted to one relay after another until
// one takes it.
namespace zv::relay {

constexpr double kWakeTimeoutSeconds = 5.0;

struct WakeKnock {
    bool boxed = false;
    std::int64_t woken = -1;
    // 200; else 404 when the last relay tried answered 404; else -1.
    int code = -1;
    // The 1-based position of the relay that took the letter, else the number
    // of relays asked.
    std::size_t walked = 0;
};

// The posting loop of every wake letter. Stops before a relay when the deadline
// (if any) has come.
WakeKnock postWakeLetter(const RelayContext& ctx, letters::ByteView secret,
                         std::string_view conv_tag, std::string_view sub_tag,
                         std::string_view message_id, letters::ByteView payload,
                         const Bases& relays,
                         std::optional<clock::WallTime> deadline = std::nullopt);

// The share extension's wake letter to one peer; true when a relay took it.
bool wakeRecipients(const RelayContext& ctx, std::string_view peer_id, std::string_view message_id,
                    std::string_view letter_text);

}  // namespace zv::relay
