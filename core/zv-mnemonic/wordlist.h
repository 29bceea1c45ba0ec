#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/common/bytes.h"

namespace zv::mnemonic {

constexpr std::size_t kWordCount = 2048;

extern const std::uint8_t kEmbeddedWordlist[];
extern const std::size_t kEmbeddedWordlistLen;
extern const std::uint8_t kWordlistFingerprint[32];

using WordTable = std::array<std::string_view, kWordCount>;

// Checks a word list text against its fingerprint, its line count and its
// order, and slices it into words (views into `text`). A list that fails
// cannot come from the embedded data: the process ends with the reason.
WordTable build_word_table(ByteView text, std::span<const std::uint8_t, 32> fingerprint) noexcept;

// The embedded list, checked and sliced once per process.
const WordTable& word_table() noexcept;

}  // namespace zv::mnemonic
