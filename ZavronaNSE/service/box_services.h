#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ZavronaNSE/box/box_walk.h"
#include "ZavronaNSE/box/services.h"
#include "platform/clock/clock.h"
#include "platform/notifications/notifications.h"
#include "platform/text/json.h"

// The seam between the push road and what tests replace of the box library:
// the envelope openers (with the long text a letter may stand for) and the
// follow-up jobs. Everything else the road calls directly.
namespace zv::nse {

using Content = notifications::Content;

class BoxServices {
  public:
    virtual ~BoxServices() = default;

    // The envelope openers, in the order the road tries them.
    virtual std::optional<RendezvousLetter> openRendezvousLetter(std::span<const std::uint8_t> env,
                                                                 std::int64_t sentAt) = 0;
    virtual std::optional<PipeLetter> openPipeLetter(std::span<const std::uint8_t> env,
                                                     std::int64_t sentAt) = 0;
    virtual std::optional<ShelfLetter> openShelfLetter(std::span<const std::uint8_t> env,
                                                       std::int64_t sentAt) = 0;
    // How many secrets the openers tried, for the diary.
    virtual std::size_t pipeSecretCount() = 0;
    virtual std::optional<std::string> fetchBlob(std::string_view reference) = 0;

    // The mailbox walk (the road's own and the job) and the other follow-up jobs.
    virtual std::optional<BoxBanner> walkBox(clock::WallTime deadline) = 0;
    virtual void sendOutgoing(clock::WallTime deadline) = 0;
    virtual void fetchCargo(std::string_view mid, std::string_view text, clock::WallTime wakeStart,
                            clock::WallTime deadline) = 0;
    virtual void sweepShownMarks() = 0;
};

}  // namespace zv::nse
