#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "letter_keys.h"

// Opening pipe letters: the minute search over a day, the field split and the
// author check that tells letters of the account's own devices apart.
namespace zv::letters {

// The minutes tried besides the three likely ones: back to one day late.
constexpr std::int64_t kLatestMinutes = 1440;

std::optional<Bytes> openBlob(std::span<const std::uint8_t, 32> key, ByteView sealed);

// Exactly eight texts; a piece that is not UTF-8 becomes empty, and whatever
// follows the eighth zero byte is ignored.
std::array<std::string, kWakeFields> splitAtNul(ByteView payload);

// The eight fields of a wake payload by name, in their order.
struct WakeFields {
    std::string mid;
    std::string text;
    std::string sender;
    std::string glyph;
    // Filed for the main application as "qt", "qm" and "lp".
    std::string qt;
    std::string qm;
    std::string lp;
    std::string authorTag;
    bool operator==(const WakeFields&) const = default;
};
// `splitAtNul` of the payload, named.
WakeFields splitWakeFields(ByteView payload);

bool checkLetterAuthor(std::string_view tag, std::optional<ByteView> author_key, ByteView secret,
                       std::string_view message_id, std::string_view letter_text);

struct OpenedLetter {
    std::optional<Bytes> letter;
    // Reference minute minus sealing minute; 0 when nothing opened.
    std::int64_t late_minutes = 0;
};

// Tries the reference minute, the one before, the one after, then back to one
// day late; each minute takes the day key of its own day.
OpenedLetter openWithinADay(ByteView envelope, ByteView secret, std::int64_t reference_seconds);
OpenedLetter openWithinADay(RatchetMemo& memo, ByteView envelope, ByteView secret,
                            std::int64_t reference_seconds);

}  // namespace zv::letters
