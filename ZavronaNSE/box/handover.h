#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "records.h"
#include "shared/context.h"

// The after-work jobs that move the main application's queue while it is
// suspended: the outgoing hand-over of short letters from its outbox, and the
// fetch of the sealed pieces of small media into the app-group container.
namespace zv::nse {

inline constexpr std::size_t kMaxLettersPerWake = 6;
inline constexpr std::size_t kMaxCargoPieces = 8;
inline constexpr std::size_t kMaxQuoteCharacters = 200;

// Where a hand-over task leaves its knock; empty until the task is done.
using KnockBox = dispatch::ReplyCell<ZVNodeWire::Knock>;

struct OutgoingStats {
    std::size_t queued = 0, loud = 0, tried = 0, boxed = 0, skipped = 0;
    // One box per letter handed to a task, for callers that must outlive
    // tasks still running after their wait.
    std::vector<KnockBox> boxes;
};

// Hands at most six deliverable letters of the outbox to the relays, oldest
// first, skipping those a relay has accepted already (`nseKnocked`). Blocks
// while it waits for each hand-over, never long past the deadline. A task
// that outlives its wait still uses the context, which must outlive it (the
// process's context is never destroyed).
void sendOutgoing(shared::Context& ctx, clock::WallTime deadline, OutgoingStats* stats = nullptr);
// Whether an outbox item is one this service may send on its own.
bool isDeliverable(shared::Context& ctx, const ZVOutbox::Item& item);
// The job "outgoing": until the earlier of six seconds from now and the end
// of the wake's 22 seconds.
void runOutgoingJob(shared::Context& ctx, clock::WallTime wakeStart);

struct CargoStats {
    std::size_t pieces = 0, wanted = 0, laid = 0, bytes = 0, requests = 0;
};

// Fetches the missing sealed pieces of a media letter of at most eight
// pieces and lays them, as fetched, in the container's "blobs" folder. A piece
// whose SHA-256 is not its blob id is never laid.
void fetchCargo(shared::Context& ctx, std::string_view mid, std::string_view text,
                clock::WallTime wakeStart, clock::WallTime deadline, CargoStats* stats = nullptr);
// The job "cargo": until the earlier of eight seconds from now and the end of
// the wake's 22 seconds.
void runCargoJob(shared::Context& ctx, std::string_view mid, std::string_view text,
                 clock::WallTime wakeStart);

}  // namespace zv::nse
