#include "wordlist.h"

#include <openssl/crypto.h>

#include <string>

#include "core/common/crypto.h"
#include "core/common/fatal.h"

namespace zv::mnemonic {
namespace {

std::string hex(std::span<const std::uint8_t, 32> digest) {
    char text[2 * 32 + 1];
    if (OPENSSL_buf2hexstr_ex(text, sizeof text, nullptr, digest.data(), digest.size(), '\0') != 1)
        return "?";
    return text;
}

[[noreturn]] void stop(const std::string& why) noexcept {
    fatal(why.c_str());
}

}  // namespace

WordTable build_word_table(ByteView text, std::span<const std::uint8_t, 32> fingerprint) noexcept {
    const Digest digest = sha256(text);
    if (!equal_ct(digest, fingerprint))
        stop(
            "Zavrona wordlist fingerprint mismatch \xE2\x80\x94 the embedded wordlist is corrupted "
            "or replaced "
            "(expected " +
            hex(fingerprint) + ", found " + hex(digest) + ")");
    WordTable table;
    std::size_t count = 0;
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && end < all.size()) line.remove_suffix(1);
        if (count == kWordCount)
            stop("wordlist has more than " + std::to_string(kWordCount) + " lines");
        table[count++] = line;
        start = next;
    }
    if (count != kWordCount)
        stop("wordlist does not have exactly " + std::to_string(kWordCount) + " lines");
    for (std::size_t i = 1; i < kWordCount; ++i)
        if (!(table[i - 1] < table[i]))
            stop("wordlist not lexicographically sorted at position " + std::to_string(i));
    return table;
}

const WordTable& word_table() noexcept {
    static const WordTable* table = new WordTable(
        build_word_table(ByteView(kEmbeddedWordlist, kEmbeddedWordlistLen),
                         std::span<const std::uint8_t, 32>(kWordlistFingerprint, 32)));
    return *table;
}

}  // namespace zv::mnemonic
