#pragma once

// The 24-word mnemonic (BIP-39 words and checksum over 32 bytes of entropy)
// and the master seed stretched from its entropy.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/common/secure_bytes.h"

namespace zv::mnemonic {

constexpr std::size_t kEntropyLen = 32;
constexpr std::size_t kMasterSeedLen = 64;
constexpr std::size_t kWordsPerMnemonic = 24;
constexpr std::size_t kMaxMnemonicLen = 24 * 8 + 23;
constexpr std::uint32_t kMasterSeedIterations = std::uint32_t{1} << 20;

enum class ParseError { WordCount = 0, UnknownWord = 1, Checksum = 2 };

struct ParseFailure {
    ParseError kind;
    std::size_t detail;  // words found, or the position of the first bad word
};

// Accepts any case, any run of Unicode white space between words, and unique
// prefixes of 4 or more letters. The text must already be valid UTF-8.
std::optional<ParseFailure> parse(std::string_view text,
                                  std::span<std::uint8_t, kEntropyLen> entropy) noexcept;

std::optional<ParseFailure> master_seed(std::string_view text,
                                        std::span<std::uint8_t, kMasterSeedLen> seed) noexcept;

// The words of an entropy, joined by single spaces; returns the length.
std::size_t words_for(std::span<const std::uint8_t, kEntropyLen> entropy,
                      std::span<char, kMaxMnemonicLen> text) noexcept;

// The master seed of an entropy: PBKDF2-HMAC-SHA256 over the entropy bytes.
void master_seed_of(std::span<const std::uint8_t, kEntropyLen> entropy,
                    std::span<std::uint8_t, kMasterSeedLen> seed) noexcept;

}  // namespace zv::mnemonic

namespace zv::entropy {
struct SeedPoolResult;
}

namespace zv::mnemonic {

// A new mnemonic from a seed-pool draw into a caller's text buffer, as a core
// status: the OS generator's failure is ZV_ERR_NO_SEED, any other seed failure
// ZV_ERR_SEED_HEALTH, a cap not above the length ZV_ERR_BUFFER; nothing is
// written on failure.
std::int32_t generate_into(const entropy::SeedPoolResult& seed, char* buf, std::size_t cap,
                           std::size_t* out_len) noexcept;

}  // namespace zv::mnemonic
