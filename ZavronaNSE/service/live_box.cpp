#include "live_box.h"

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/container.h"
#include "ZavronaNSE/box/handover.h"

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

}  // namespace zv::nse
