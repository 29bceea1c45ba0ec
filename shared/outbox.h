#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context.h"
#include "platform/crypto/crypto.h"
#include "platform/text/json.h"

// The main application's outbox: the messages it still has to deliver, in one
// sealed file ("pending.sealed" in the container's "delivery" folder) under
// the 32-byte key item "zv.outbox.key". The main application writes both; the
// notification service only reads them. Both sides use this one reader: in
// the main application (a process that is no extension) the decoded outbox
// and the key are kept while the file stays the same version; an extension
// reads both afresh on every call.
namespace zv::shared {

// Larger files are not read: the service must stay within its memory budget.
inline constexpr std::size_t kMaxOutboxBytes = 4u << 20;
// The seal's associated data; not a file name.
inline constexpr std::string_view kOutboxAad = "zv.outbox";
inline constexpr std::string_view kOutboxKeyItem = "zv.outbox.key";

namespace ZVOutbox {
enum class Kind { letter, picture, piece, profile, about, ground, page };

struct Item {
    std::string to;
    std::string chat;
    std::string mid;
    std::string text;
    bool silent = false;
    double since = 0;
    std::int64_t tries = 0;
    double lastTry = 0;
    std::optional<bool> headless;
    Kind kind = Kind::letter;
    std::optional<bool> nodeAck;
    std::optional<std::string> qt;
    std::optional<std::string> qm;
    std::optional<std::string> lp;
    std::optional<std::string> wire;
    std::optional<std::vector<std::string>> boxGraves;
    std::optional<std::vector<std::string>> boxGravesHeld;
    std::optional<std::string> tag;
};

// One version of the file: its inode, size and modification time.
struct Stamp {
    std::int64_t number = -1;
    std::int64_t size = -1;
    std::int64_t at_ns = 0;
    bool operator==(const Stamp&) const = default;
};

// The last decoded outbox and the version of the file it came from.
struct Kept {
    Stamp stamp;
    std::vector<Item> items;
};

struct Unreadable {
    std::int64_t bytes = 0;
};
struct Absent {};
using Reading = std::variant<std::vector<Item>, Unreadable, Absent>;
}  // namespace ZVOutbox

// What the main application keeps between calls; the lock guards both and is
// never held while the file is read, opened or decoded.
struct OutboxCache {
    std::mutex mu;
    std::optional<ZVOutbox::Kept> kept;
    std::optional<crypto::SecretKey32> key;
};

std::optional<ZVOutbox::Item> decodeOutboxItem(const json::Json& value);
json::Json encodeOutboxItem(const ZVOutbox::Item& item);
// The plaintext: a JSON array of items; one bad element fails it.
std::optional<std::vector<ZVOutbox::Item>> decodeOutboxItems(std::span<const std::uint8_t> json);

// delivery / "pending.sealed" (the folder is made when missing).
std::optional<std::filesystem::path> pendingSealedURL(const Context& ctx);
std::optional<ZVOutbox::Stamp> outboxStamp(const std::filesystem::path& file);

// Whether this process keeps the outbox and its key: only the main
// application does. Fixed for the context's life.
bool outboxCacheOn(const Context& ctx);
// The key from "zv.outbox.key" when it holds exactly 32 bytes. Otherwise,
// with `create`, 32 new bytes from the system's generator replace the item
// and are the key; absent when that write fails. Only the main application
// creates; the service asks without.
std::optional<crypto::SecretKey32> outboxKey(Context& ctx, bool create);
// Never fails: no container or no file is Absent; a missing key, a short,
// forged or undecodable file is Unreadable with the file's length.
ZVOutbox::Reading readOutbox(Context& ctx);

}  // namespace zv::shared
