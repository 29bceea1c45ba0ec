#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/text/json.h"
#include "shared/context.h"
#include "shared/letters/letter_keys.h"
#include "shared/letters/letter_open.h"

// The walk of the relay mailbox for letters whose push was lost: the tags of
// every pipe for four days around today, asked of the relay a page at a time,
// each letter opened, filed for the main application, and the last one that
// deserves a banner returned.
namespace zv::nse {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kPagePairs = 128;
inline constexpr std::size_t kFetchAnswerCap = 1u << 20;
inline constexpr std::size_t kMaxEnvelopeBytes = 8u << 10;

struct BoxBanner {
    std::string chat, mid, text, name, glyph;
    bool operator==(const BoxBanner&) const = default;
};

// One letter of a "/fetch" answer, as far as its form goes: a text tag, a
// base64 envelope of at most 8 KiB, and the relay's time (0 when missing,
// not an integer or negative).
struct BoxLetter {
    std::string conv;
    Bytes envelope;
    std::int64_t at = 0;
};
std::optional<BoxLetter> readBoxLetter(const json::Json& letter);

struct BoxWalkStats {
    std::size_t requests = 0;
    std::size_t handled = 0;    // letters looked at
    std::size_t unopened = 0;   // letters no key of the day opened
    std::size_t collected = 0;  // letters filed
    bool deadline_reached = false;
};

// The minute keys of the pipes a walk meets, derived once per walk and
// secret-day rather than once per letter; a few days are kept at a time.
class WalkKeys {
  public:
    explicit WalkKeys(letters::RatchetMemo& memo, std::size_t max_days = 8);
    WalkKeys(const WalkKeys&) = delete;
    WalkKeys& operator=(const WalkKeys&) = delete;
    ~WalkKeys();
    // The sealing minute's key, tried like `openWithinADay`: the reference
    // minute, the one before, the one after, then back to a day late.
    letters::OpenedLetter open(letters::ByteView envelope, letters::ByteView secret,
                               std::int64_t reference_seconds);

  private:
    struct Day;
    const std::array<std::uint8_t, 32>& key(letters::ByteView secret, std::int64_t minute);
    letters::RatchetMemo& memo_;
    std::size_t max_days_;
    std::vector<std::unique_ptr<Day>> days_;
};

std::optional<BoxBanner> walkBox(shared::Context& ctx, clock::WallTime deadline,
                                 BoxWalkStats* stats = nullptr);

}  // namespace zv::nse
