#pragma once

#include "box_services.h"
#include "nse_context.h"

// The box services as the box library gives them, over the service's
// context (its shared store and the timings).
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
    std::optional<BoxBanner> walkBox(clock::WallTime deadline) override;
    void sendOutgoing(clock::WallTime deadline) override;
    void fetchCargo(std::string_view mid, std::string_view text, clock::WallTime wakeStart,
                    clock::WallTime deadline) override;
    void sweepShownMarks() override;

  protected:
    NseContext& ctx() { return *ctx_; }
    shared::Context& store() { return ctx_->shared(); }

  private:
    NseContext* ctx_ = nullptr;
};

}  // namespace zv::nse
