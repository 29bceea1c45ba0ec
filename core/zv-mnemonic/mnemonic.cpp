#include "mnemonic.h"

#include <zavrona/status.h>

#include <array>
#include <cstring>

#include "core/common/crypto.h"
#include "core/common/pbkdf2.h"
#include "core/common/unicode_space.h"
#include "core/common/utf8.h"
#include "core/common/wipe.h"
#include "core/zv-entropy/seed_pool.h"
#include "wordlist.h"

namespace zv::mnemonic {
namespace {

constexpr std::uint8_t kSalt[] = {'z', 'v', '-', 's', 'a', 'l', 't'};

char fold(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The list index for one typed word, or -1 for a bad word. Every list word is
// looked at, whatever is found early.
int lookup(std::string_view word) noexcept {
    const WordTable& table = word_table();
    int exact = -1, prefix = -1, prefixes = 0;
    for (std::size_t i = 0; i < kWordCount; ++i) {
        const std::string_view w = table[i];
        if (w.size() < word.size()) continue;
        bool match = true;
        for (std::size_t k = 0; k < word.size(); ++k) match &= fold(word[k]) == w[k];
        if (!match) continue;
        if (w.size() == word.size()) exact = static_cast<int>(i);
        prefix = static_cast<int>(i);
        ++prefixes;
    }
    if (exact >= 0) return exact;
    if (word.size() >= 4 && prefixes == 1) return prefix;
    return -1;
}

// 24 indices of 11 bits, most significant first, are 33 bytes.
void pack(const std::array<std::uint16_t, kWordsPerMnemonic>& idx,
          std::span<std::uint8_t, 33> out) noexcept {
    std::memset(out.data(), 0, out.size());
    for (std::size_t w = 0; w < kWordsPerMnemonic; ++w)
        for (std::size_t b = 0; b < 11; ++b)
            if (idx[w] >> (10 - b) & 1) {
                const std::size_t bit = w * 11 + b;
                out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
            }
}

void unpack(std::span<const std::uint8_t, 33> in,
            std::array<std::uint16_t, kWordsPerMnemonic>& idx) noexcept {
    for (std::size_t w = 0; w < kWordsPerMnemonic; ++w) {
        std::uint16_t v = 0;
        for (std::size_t b = 0; b < 11; ++b) {
            const std::size_t bit = w * 11 + b;
            v = static_cast<std::uint16_t>(v << 1 | (in[bit / 8] >> (7 - bit % 8) & 1));
        }
        idx[w] = v;
    }
}

std::uint8_t checksum(std::span<const std::uint8_t, kEntropyLen> entropy) noexcept {
    Digest d = sha256(entropy);
    const std::uint8_t c = d[0];
    secure_wipe(d.data(), d.size());
    return c;
}

}  // namespace

std::optional<ParseFailure> parse(std::string_view text,
                                  std::span<std::uint8_t, kEntropyLen> entropy) noexcept {
    std::array<std::string_view, kWordsPerMnemonic> words;
    std::size_t count = 0, pos = 0, start = 0;
    bool in_word = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto cp = next_code_point(text, pos);
        if (!cp) ++pos;  // callers check UTF-8 first; a stray byte is part of a word
        const bool space = cp && is_unicode_white_space(*cp);
        if (!space && !in_word) {
            in_word = true;
            start = at;
        } else if (space && in_word) {
            in_word = false;
            if (count < kWordsPerMnemonic) words[count] = text.substr(start, at - start);
            ++count;
        }
    }
    if (in_word) {
        if (count < kWordsPerMnemonic) words[count] = text.substr(start);
        ++count;
    }
    if (count != kWordsPerMnemonic) return ParseFailure{ParseError::WordCount, count};

    std::array<std::uint16_t, kWordsPerMnemonic> idx{};
    std::optional<std::size_t> first_bad;
    for (std::size_t w = 0; w < kWordsPerMnemonic; ++w) {
        const int i = lookup(words[w]);
        if (i < 0 && !first_bad) first_bad = w;
        idx[w] = static_cast<std::uint16_t>(i < 0 ? 0 : i);
    }
    if (first_bad) {
        secure_wipe(idx.data(), sizeof idx);
        return ParseFailure{ParseError::UnknownWord, *first_bad};
    }
    Secret<33> packed;
    pack(idx, packed.span());
    secure_wipe(idx.data(), sizeof idx);
    const auto ent = std::span<const std::uint8_t, kEntropyLen>(packed.data(), kEntropyLen);
    if (checksum(ent) != packed[32]) return ParseFailure{ParseError::Checksum, 0};
    std::memcpy(entropy.data(), packed.data(), kEntropyLen);
    return std::nullopt;
}

void master_seed_of(std::span<const std::uint8_t, kEntropyLen> entropy,
                    std::span<std::uint8_t, kMasterSeedLen> seed) noexcept {
    pbkdf2_sha256(entropy, kSalt, kMasterSeedIterations, seed);
}

std::optional<ParseFailure> master_seed(std::string_view text,
                                        std::span<std::uint8_t, kMasterSeedLen> seed) noexcept {
    Secret<kEntropyLen> entropy;
    if (auto failure = parse(text, entropy.span())) return failure;
    master_seed_of(entropy.span(), seed);
    return std::nullopt;
}

std::size_t words_for(std::span<const std::uint8_t, kEntropyLen> entropy,
                      std::span<char, kMaxMnemonicLen> text) noexcept {
    Secret<33> packed;
    std::memcpy(packed.data(), entropy.data(), kEntropyLen);
    packed[32] = checksum(entropy);
    std::array<std::uint16_t, kWordsPerMnemonic> idx;
    unpack(packed.span(), idx);
    const WordTable& table = word_table();
    std::size_t len = 0;
    for (std::size_t w = 0; w < kWordsPerMnemonic; ++w) {
        if (w > 0) text[len++] = ' ';
        const std::string_view word = table[idx[w]];
        std::memcpy(text.data() + len, word.data(), word.size());
        len += word.size();
    }
    secure_wipe(idx.data(), sizeof idx);
    return len;
}

std::int32_t generate_into(const entropy::SeedPoolResult& seed, char* buf, std::size_t cap,
                           std::size_t* out_len) noexcept {
    if (!seed.ok) return seed.kind == entropy::kOsFailed ? ZV_ERR_NO_SEED : ZV_ERR_SEED_HEALTH;
    Secret<kMaxMnemonicLen> text;
    const std::size_t len = words_for(
        seed.seed.span(),
        std::span<char, kMaxMnemonicLen>(reinterpret_cast<char*>(text.data()), text.size()));
    if (len >= cap) return ZV_ERR_BUFFER;
    std::memcpy(buf, text.data(), len);
    buf[len] = '\0';
    *out_len = len;
    return ZV_OK;
}

}  // namespace zv::mnemonic
