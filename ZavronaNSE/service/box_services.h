#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/records.h"
#include "ZavronaNSE/box/services.h"
#include "clock/clock.h"
#include "notifications/notifications.h"
#include "text/json.h"

// What the push road calls of the mailbox, letter and sender services: the
// envelope openers, the box walk and the other follow-up jobs, the marks and
// lists of the shared store, the letter previews and the sender identity.
// The service binds these to the box library; tests give fakes.
namespace zv::nse {

using Content = notifications::Content;

class BoxServices {
  public:
    virtual ~BoxServices() = default;

    // The envelope openers and what the rendezvous road needs.
    virtual std::optional<RendezvousLetter> openRendezvousLetter(std::span<const std::uint8_t> env,
                                                                 std::int64_t sentAt) = 0;
    virtual std::optional<PipeLetter> openPipeLetter(std::span<const std::uint8_t> env,
                                                     std::int64_t sentAt) = 0;
    virtual std::optional<ShelfLetter> openShelfLetter(std::span<const std::uint8_t> env,
                                                       std::int64_t sentAt) = 0;
    virtual std::size_t pipeSecretCount() = 0;
    virtual std::optional<std::string> fetchBlob(std::string_view reference) = 0;
    virtual void appendInbox(const RendezvousLetter& letter) = 0;
    virtual std::int64_t pushSentAt(const json::Json& userInfo) = 0;

    // Relay calls that are not waited for.
    virtual void diagRecord(std::string_view text) = 0;
    virtual void postHeard(std::string_view mid) = 0;

    // Follow-up jobs.
    virtual std::optional<BoxBanner> walkBox(clock::WallTime deadline) = 0;
    virtual void sendOutgoing(clock::WallTime deadline) = 0;
    virtual void fetchCargo(std::string_view mid, std::string_view text, clock::WallTime wakeStart,
                            clock::WallTime deadline) = 0;
    virtual void sweepShownMarks() = 0;

    // Marks and lists of the shared store.
    virtual bool claimMid(std::string_view mid) = 0;
    virtual bool isHeldMid(std::string_view mid) = 0;
    virtual bool isMutedChat(std::string_view conversation) = 0;
    virtual void promoteShareChat(std::string_view conversation) = 0;
    virtual std::string nseResolveAlias(std::string_view conversation) = 0;

    // Letter texts.
    virtual std::optional<std::string> letterPreview(std::string_view text, bool media) = 0;
    virtual std::optional<ZVChessLetter> decodeChessLetter(std::string_view text) = 0;
    virtual bool chessShowsBanner(const ZVChessLetter& letter) = 0;
    virtual bool chessIsPastInvite(const ZVChessLetter& letter) = 0;
    virtual std::string dropLeadingEmoji(std::string_view text) = 0;

    // Chat titles and the sender.
    virtual std::string loadPipeAliases(std::string_view pipe) = 0;
    virtual void pipeAlias(std::string_view pipe, std::string_view conversation,
                           std::string_view name, std::string_view glyph) = 0;
    virtual std::optional<std::string> chatTitle(std::string_view conversation) = 0;
    virtual std::string letterTitle(std::string_view conversation, std::string_view sender) = 0;
    virtual Content senderPerson(const Content& content, std::string_view chat,
                                 std::string_view glyph,
                                 std::optional<std::string_view> conversationId) = 0;
    virtual void writeChatListOverlay(const OverlayLetter& letter) = 0;
};

}  // namespace zv::nse
