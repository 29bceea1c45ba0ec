#pragma once

#include "service/box_services.h"
#include "service/nse_context.h"

// The box services as the box library gives them, over the service's
// context (its shared store, the current pipe and the timings).
namespace zv::nse {

class LiveBox : public BoxServices {
  public:
    // The context is given after it is made, since it holds this object.
    void attach(NseContext& ctx) { ctx_ = &ctx; }

    std::optional<RendezvousLetter> openRendezvousLetter(std::span<const std::uint8_t> env,
                                                         std::int64_t sentAt) override;
    std::optional<PipeLetter> openPipeLetter(std::span<const std::uint8_t> env,
                                             std::int64_t sentAt) override;
    std::optional<ShelfLetter> openShelfLetter(std::span<const std::uint8_t> env,
                                               std::int64_t sentAt) override;
    std::size_t pipeSecretCount() override;
    std::optional<std::string> fetchBlob(std::string_view reference) override;
    void appendInbox(const RendezvousLetter& letter) override;
    std::int64_t pushSentAt(const json::Json& userInfo) override;
    void diagRecord(std::string_view text) override;
    void postHeard(std::string_view mid) override;
    std::optional<BoxBanner> walkBox(clock::WallTime deadline) override;
    void sendOutgoing(clock::WallTime deadline) override;
    void fetchCargo(std::string_view mid, std::string_view text, clock::WallTime wakeStart,
                    clock::WallTime deadline) override;
    void sweepShownMarks() override;
    bool claimMid(std::string_view mid) override;
    bool isHeldMid(std::string_view mid) override;
    bool isMutedChat(std::string_view conversation) override;
    void promoteShareChat(std::string_view conversation) override;
    std::string nseResolveAlias(std::string_view conversation) override;
    std::optional<std::string> letterPreview(std::string_view text, bool media) override;
    std::optional<ZVChessLetter> decodeChessLetter(std::string_view text) override;
    bool chessShowsBanner(const ZVChessLetter& letter) override;
    bool chessIsPastInvite(const ZVChessLetter& letter) override;
    std::string dropLeadingEmoji(std::string_view text) override;
    std::string loadPipeAliases(std::string_view pipe) override;
    void pipeAlias(std::string_view pipe, std::string_view conversation, std::string_view name,
                   std::string_view glyph) override;
    std::optional<std::string> chatTitle(std::string_view conversation) override;
    std::string letterTitle(std::string_view conversation, std::string_view sender) override;
    Content senderPerson(const Content& content, std::string_view chat, std::string_view glyph,
                         std::optional<std::string_view> conversationId) override;
    void writeChatListOverlay(const OverlayLetter& letter) override;

  protected:
    NseContext& ctx() { return *ctx_; }
    shared::Context& store() { return ctx_->shared(); }

  private:
    NseContext* ctx_ = nullptr;
};

}  // namespace zv::nse
