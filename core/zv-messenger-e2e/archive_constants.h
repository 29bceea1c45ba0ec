#pragma once

// Fixed protocol values of the conversation archive. Stored files and peers
// depend on every byte here: a change breaks compatibility, and the
// known-answer tests pin each one.

#include "core/common/bytes.h"

namespace zv::archive {

inline constexpr Label kWriterTagLabel{"zv-history-writer"};
inline constexpr Label kHistoryAdLabel{"zv-history"};
inline constexpr Label kMediaAdLabel{"zv-media-vault"};
inline constexpr Label kMerkleLeafLabel{"zv-msg-leaf"};
inline constexpr Label kMerkleNodeLabel{"zv-msg-node"};

}  // namespace zv::archive
