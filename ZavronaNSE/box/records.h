#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/text/json.h"
#include "shared/context.h"
#include "shared/outbox.h"
#include "shared/relay/wake_send.h"

// The records the notification service reads from letters and the store, and
// the main application's outbox (shared/outbox.h). All are decoded strictly: a missing required
// member, a wrong type or an unknown enumeration text fails the whole record;
// unknown members are ignored; null counts as absent for optional members.
namespace zv::nse {

// An item holding a JSON array of texts; empty when missing or malformed.
std::vector<std::string> sharedTextList(shared::Context& ctx, std::string_view item);
using TextMap = std::map<std::string, std::string>;
// A JSON array of objects whose values are all texts.
std::optional<std::vector<TextMap>> decodeTextMaps(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view kChessLink = "zavrona://chess/1/";
inline constexpr std::string_view kChessPrefix = "\xE2\x99\x9F ";  // U+265F and a space
inline constexpr std::size_t kMaxChessLetterBytes = 2048;

struct ZVWallCard {
    std::string id;
    std::string tx;
    std::optional<std::string> k;
    bool operator==(const ZVWallCard&) const = default;
};
std::optional<ZVWallCard> decodeWallCard(std::string_view json_text);

struct ZVChessEnd {
    enum class Outcome { won, lost, drawn, declined, ended };
    enum class Cause {
        mate,
        stalemate,
        resign,
        time,
        agreement,
        claim,
        material,
        repetition,
        moves,
        declined,
        withdrawn,
        ended
    };
    Outcome outcome = Outcome::ended;
    Cause cause = Cause::ended;
    std::int64_t moves = 0;
    bool operator==(const ZVChessEnd&) const = default;
};

struct ZVChessLetter {
    enum class Kind { invite, accept, decline, move, resign, draw, claim, timeout, end };
    std::string game;
    std::string id;
    std::string parent;
    Kind kind = Kind::move;
    std::int64_t at = 0;
    std::optional<std::string> move;
    std::optional<std::int64_t> seconds;
    std::optional<bool> offerDraw;
    std::optional<std::int64_t> spent;
    std::optional<ZVChessEnd> end;
    std::optional<std::int64_t> coins;
    std::optional<std::int64_t> stake;
    bool operator==(const ZVChessLetter&) const = default;
};

// The record as JSON, without the checks of `decodeChessLetter`.
std::optional<ZVChessLetter> decodeChessRecord(const json::Json& value);
json::Json encodeChessRecord(const ZVChessLetter& letter);
// The letter text's last line carries the record; every check must hold.
std::optional<ZVChessLetter> decodeChessLetter(std::string_view text);
bool chessShowsBanner(const ZVChessLetter& letter);
bool chessIsPastInvite(const ZVChessLetter& letter);
bool isUuidText(std::string_view s) noexcept;

// Lines split at line feeds, empty pieces kept; a carriage return and line
// feed pair stays inside its line.
std::vector<std::string_view> letterLines(std::string_view text);

// ---- node wire records ----

namespace ZVNodeWire {
using Knock = relay::WakeKnock;

struct ShelfEar {
    std::string seat;
    std::string name;
    std::map<std::string, crypto::SecretBytes> keys;
};
}  // namespace ZVNodeWire

inline constexpr std::size_t kKnockedCap = 100;

// Empty when `nseShelf` is missing or any ear does not decode.
std::vector<ZVNodeWire::ShelfEar> loadShelf(shared::Context& ctx);
void markKnocked(shared::Context& ctx, std::string_view mid);
// `nseKnocked` as message id -> time; empty when missing or malformed, the
// same reading `markKnocked` overwrites.
std::map<std::string, double, std::less<>> loadKnocked(shared::Context& ctx);

// ---- the main application's outbox, read through the shared layer ----

namespace ZVOutbox = shared::ZVOutbox;
using shared::decodeOutboxItem;
using shared::decodeOutboxItems;
using shared::encodeOutboxItem;
using shared::kMaxOutboxBytes;
using shared::kOutboxAad;
using shared::outboxStamp;
using shared::pendingSealedURL;
using shared::readOutbox;

}  // namespace zv::nse
