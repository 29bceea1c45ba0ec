#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http.h"
#include "platform/text/json.h"
#include "records.h"
#include "shared/context.h"
#include "shared/letters/letter_keys.h"
#include "shared/letters/letter_open.h"
#include "shared/letters/wake_payload.h"
#include "shared/relay/relay_context.h"

// The notification service's services that its push road, its mailbox walk,
// its outgoing hand-over and its cargo fetch share: pipe secrets and aliases,
// the blocked list, the three envelope openers, the long-text blob, filing
// letters for the main application, and its own relay calls.
//
// Every function takes the process's shared context; nothing here throws, and
// every failure of outside input ends in the documented fallback.
namespace zv::nse {

using Bytes = std::vector<std::uint8_t>;
using letters::PipeSecretMap;
using letters::SecretBytes;

inline constexpr std::size_t kInboxCap = 200;
inline constexpr std::size_t kRendezvousHeadBytes = 1088;
inline constexpr std::string_view kRendezvousPrefix = "rdv:";
// Relay answers are read up to this size; a cargo piece or a long text is
// below 1 MiB, which base64 makes about 1.4 MiB.
inline constexpr std::size_t kBlobAnswerCap = 1536u << 10;
inline constexpr std::size_t kMaxPieceBytes = 1u << 20;
inline constexpr std::chrono::milliseconds kFetchBlobWait{8000};

// The relay client over the context, writing its lines to the service's diary.
relay::RelayContext nseRelayContext(shared::Context& ctx);

// Starts the request and waits at most `wait`; absent when no answer came in
// time (the late completion is dropped).
std::optional<http::Result> awaitRelay(shared::Context& ctx, http::Request request,
                                       std::chrono::milliseconds wait);

// ---- pipes ----

// `nsePipeSecrets`; empty when missing or malformed.
PipeSecretMap loadPipeSecrets(shared::Context& ctx);
// The entries whose names begin with "rdv:" (case-sensitive).
PipeSecretMap rendezvousPipes(const PipeSecretMap& secrets);
// The conversation a pipe maps to in `nsePipeAlias`, else the pipe name.
std::string loadPipeAliases(shared::Context& ctx, std::string_view pipe);
// In `blockedChats` or `barredPeers`.
bool isBlockedChat(shared::Context& ctx, std::string_view id);
// The secret for a recipient: its own entry, else by `nsePipeAlias`.
std::optional<SecretBytes> pipeSecretFor(shared::Context& ctx, std::string_view peer,
                                         const PipeSecretMap& secrets);

// ---- push send time and envelope opening ----

// `sat` when it is an integer, else `at`, else 0.
std::int64_t pushSentAt(const json::Json& userInfo);
// The minutes around now, then around the send time; 3 to 10 of them.
std::vector<std::int64_t> candidateMinutes(std::int64_t nowSeconds, std::int64_t sentAt);

struct PipeLetter {
    std::string pipe;
    letters::WakeFields fields;
    bool own = false;
};
struct RendezvousLetter {
    std::string mid, text, name, glyph;
    std::string head;        // the 1,088-byte head in base64
    std::string rendezvous;  // the pipe name without "rdv:"
    std::string fifth;
};
struct ShelfLetter {
    std::string seat, name;
    std::string mid, text, senderName;
};

std::optional<PipeLetter> openPipeLetter(shared::Context& ctx, letters::ByteView envelope,
                                         std::int64_t sentAt);
std::optional<RendezvousLetter> openRendezvousLetter(shared::Context& ctx,
                                                     letters::ByteView envelope,
                                                     std::int64_t sentAt);
std::optional<ShelfLetter> openShelfLetter(shared::Context& ctx, letters::ByteView envelope,
                                           std::int64_t sentAt);

// A text of U+2063 "LB:" and {"r": blob id, "k": base64 key}: the long text
// fetched from `wakeBase` and opened; absent on any failure.
std::optional<std::string> fetchBlob(shared::Context& ctx, std::string_view letterText,
                                     std::chrono::milliseconds wait = kFetchBlobWait);

// ---- filing letters for the main application ----

// Appends the entry to `nseInbox` unless its message id is filed already,
// keeping the newest 200, and fewer when the array would pass the store's
// 4 MiB: the oldest go first, with a diary line saying how many. True when
// the entry was written; a refused write or an entry too large on its own
// writes its diary line and leaves the inbox as it was.
bool fileInInbox(shared::Context& ctx, std::string_view mid, json::Json entry);

// A rendezvous letter into `nseInbox` (once per message id, newest 200).
void appendInbox(shared::Context& ctx, std::string_view mid, std::string_view text,
                 std::string_view name, std::string_view glyph, std::string_view head,
                 std::string_view rendezvous, std::string_view quote);

struct OverlayLetter {
    std::string chat;
    std::string mid;
    std::string text;
    std::string name;
    double sendTime = 0;  // seconds since 1970; 0 when unknown
    std::string glyph;
    std::string qt, qm, lp;
    bool own = false;
    std::string authorTag;
};
// Files the letter in `nseInbox` and, for letters that change the chat list,
// updates its row in `chatListOverlay`. A message id already filed changes
// nothing at all.
void writeChatListOverlay(shared::Context& ctx, const OverlayLetter& letter,
                          std::string_view currentPipe = {});

// ---- titles ----

// The chat's display title from `shareChats` (by id, else by the current
// pipe), cleaned; absent for raw addresses and the placeholder title.
std::optional<std::string> chatTitle(shared::Context& ctx, std::string_view chat,
                                     std::string_view currentPipe = {});
std::optional<std::string> shareChatTitle(shared::Context& ctx, std::string_view chat,
                                          std::string_view currentPipe = {});
std::string letterTitle(shared::Context& ctx, std::string_view chat, std::string_view senderName,
                        std::string_view currentPipe = {});
bool isAddressLikeTitle(std::string_view title);
// One diary line about how the sender of a letter was found.
void pipeAlias(shared::Context& ctx, std::string_view pipe, std::string_view chat,
               std::string_view senderName, std::string_view glyph,
               std::string_view currentPipe = {});

// ---- relay calls ----

// The list of letters of a "/fetch" answer: status 200 and a JSON object
// whose "letters" is an array of objects. Absent otherwise.
std::optional<std::vector<json::Json>> fetchPageDone(const http::Result& result);
// The decoded "data" of a 200 "/blob-get" answer; absent otherwise.
std::optional<Bytes> blobGetReply(const http::Result& result);

// Hands one padded wake payload to the relays in order; the knock tells how
// it went. Stops before a relay once the deadline has come.
ZVNodeWire::Knock postWake(shared::Context& ctx, letters::ByteView secret,
                           std::string_view ownAddress, std::string_view mid,
                           letters::ByteView payload, const std::vector<std::string>& relays,
                           std::optional<clock::WallTime> deadline);
// Tells every relay (once each) that the message reached this device.
void postHeard(shared::Context& ctx, std::string_view mid);
// One diagnostics record with the line, when `diagId` is set; returns at once.
void diagRecord(shared::Context& ctx, std::string_view text);

// The relay list for the service's own posts: `wakeBases`, else `wakeBase`.
std::vector<std::string> nseRelayBases(shared::Context& ctx);
// At most the first two of the ordered relay list (elected first).
std::vector<std::string> firstTwoRelays(shared::Context& ctx);

// ---- outbox order ----

void sortOutboxItems(std::vector<ZVOutbox::Item>& items);
std::vector<std::string> arraySliceCopy(const std::vector<std::string>& list, std::size_t lower,
                                        std::size_t upper);

}  // namespace zv::nse
