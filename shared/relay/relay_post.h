#pragma once

#include <optional>
#include <string_view>

#include "platform/text/json.h"
#include "relay_context.h"

namespace zv::relay {

struct PostResult {
    // 200, else 404 when any attempt was answered 404, else -1.
    int status = -1;
    // The body of the 200 answer.
    std::optional<Bytes> body;
};

constexpr std::chrono::milliseconds kTooManyRequestsPause{1200};

// Up to `attempts` requests, rotating over the bases in order. The first goes
// over the shared connections, every later one over a fresh connection of its
// own. A 429 costs 1.2 s before the next attempt; a cancel ends the waits and
// the remaining requests at once.
PostResult postToRelays(const RelayContext& ctx, std::string_view path, const Bases& bases,
                        unsigned attempts, const json::Json& body, double timeout_seconds,
                        const CancelFlag* cancel = nullptr);

}  // namespace zv::relay
