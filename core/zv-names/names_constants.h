#pragma once

// Fixed protocol values of the name directory. Peers depend on every byte
// here: a change breaks compatibility, and the known-answer tests pin each
// one.

#include <cstdint>

#include "core/common/bytes.h"

namespace zv::names {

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

}  // namespace zv::names
