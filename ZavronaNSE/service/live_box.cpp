#include "service/live_box.h"

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/container.h"
#include "ZavronaNSE/box/handover.h"
#include "ZavronaNSE/box/notice.h"
#include "ZavronaNSE/box/previews.h"
#include "service/sender_person.h"

namespace zv::nse {

std::optional<RendezvousLetter> LiveBox::openRendezvousLetter(std::span<const std::uint8_t> env,
                                                              std::int64_t sentAt) {
    return nse::openRendezvousLetter(store(), env, sentAt);
}

std::optional<PipeLetter> LiveBox::openPipeLetter(std::span<const std::uint8_t> env,
                                                  std::int64_t sentAt) {
    return nse::openPipeLetter(store(), env, sentAt);
}

std::optional<ShelfLetter> LiveBox::openShelfLetter(std::span<const std::uint8_t> env,
                                                    std::int64_t sentAt) {
    return nse::openShelfLetter(store(), env, sentAt);
}

std::size_t LiveBox::pipeSecretCount() {
    return loadPipeSecrets(store()).size();
}

std::optional<std::string> LiveBox::fetchBlob(std::string_view reference) {
    return nse::fetchBlob(store(), reference, ctx().timings().blobWait);
}

void LiveBox::appendInbox(const RendezvousLetter& l) {
    nse::appendInbox(store(), l.mid, l.text, l.name, l.glyph, l.head, l.rendezvous, l.fifth);
}

std::int64_t LiveBox::pushSentAt(const json::Json& userInfo) {
    return nse::pushSentAt(userInfo);
}
void LiveBox::diagRecord(std::string_view text) {
    nse::diagRecord(store(), text);
}
void LiveBox::postHeard(std::string_view mid) {
    nse::postHeard(store(), mid);
}

std::optional<BoxBanner> LiveBox::walkBox(clock::WallTime deadline) {
    return nse::walkBox(store(), deadline);
}
void LiveBox::sendOutgoing(clock::WallTime deadline) {
    nse::sendOutgoing(store(), deadline);
}
void LiveBox::fetchCargo(std::string_view mid, std::string_view text, clock::WallTime wakeStart,
                         clock::WallTime deadline) {
    nse::fetchCargo(store(), mid, text, wakeStart, deadline);
}

void LiveBox::sweepShownMarks() {
    nse::sweepShownMarks(store());
}
bool LiveBox::claimMid(std::string_view mid) {
    return nse::claimMid(store(), mid);
}
bool LiveBox::isHeldMid(std::string_view mid) {
    return nse::isHeldMid(store(), mid);
}
bool LiveBox::isMutedChat(std::string_view c) {
    return nse::isMutedChat(store(), c);
}
void LiveBox::promoteShareChat(std::string_view c) {
    nse::promoteShareChat(store(), c);
}
std::string LiveBox::nseResolveAlias(std::string_view c) {
    return nse::nseResolveAlias(store(), c);
}

std::optional<std::string> LiveBox::letterPreview(std::string_view text, bool media) {
    return nse::letterPreview(store(), text, media);
}
std::optional<ZVChessLetter> LiveBox::decodeChessLetter(std::string_view text) {
    return nse::decodeChessLetter(text);
}
bool LiveBox::chessShowsBanner(const ZVChessLetter& l) {
    return nse::chessShowsBanner(l);
}
bool LiveBox::chessIsPastInvite(const ZVChessLetter& l) {
    return nse::chessIsPastInvite(l);
}
std::string LiveBox::dropLeadingEmoji(std::string_view t) {
    return nse::dropLeadingEmoji(t);
}

std::string LiveBox::loadPipeAliases(std::string_view pipe) {
    return nse::loadPipeAliases(store(), pipe);
}
void LiveBox::pipeAlias(std::string_view pipe, std::string_view conversation, std::string_view name,
                        std::string_view glyph) {
    nse::pipeAlias(store(), pipe, conversation, name, glyph, ctx().currentPipeName());
}
std::optional<std::string> LiveBox::chatTitle(std::string_view c) {
    return nse::chatTitle(store(), c, ctx().currentPipeName());
}
std::string LiveBox::letterTitle(std::string_view c, std::string_view sender) {
    return nse::letterTitle(store(), c, sender, ctx().currentPipeName());
}
Content LiveBox::senderPerson(const Content& content, std::string_view chat, std::string_view glyph,
                              std::optional<std::string_view> conversationId) {
    return nse::senderPerson(ctx(), content, chat, glyph, conversationId);
}
void LiveBox::writeChatListOverlay(const OverlayLetter& letter) {
    nse::writeChatListOverlay(store(), letter, ctx().currentPipeName());
}

}  // namespace zv::nse
