#pragma once

#include "relay_context.h"
#include "shared/context.h"

namespace zv::relay {

// Larger than any sealed chunk or letter blob the share extension makes.
constexpr std::size_t kMaxChunkFileBytes = 16u << 20;

// The relay client over the shared layer's context: its items, diary, clock,
// HTTP client and blob shelf, with the process's door list and ratchet memo.
// The context must outlive the result.
RelayContext relayContext(shared::Context& ctx);

}  // namespace zv::relay
