#pragma once

// The account id: the labelled hash of an identity public key. The handshake
// binds both sides' ids into its transcript; the mnemonic's role keys and the
// overlay's tags are derived from it too.

#include <cstdint>
#include <span>

#include "constants.h"
#include "core/common/crypto.h"

namespace zv::e2e {

Digest account_id(std::span<const std::uint8_t, kMldsaPublicLen> identity) noexcept;

}  // namespace zv::e2e
