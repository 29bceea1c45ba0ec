#pragma once

#include <chrono>

// Every time limit of the push road, the job runner and the notice state in
// one place, so tests can shrink them. The relay calls' own waits and
// time-outs are the box library's.
namespace zv::nse {

using Millis = std::chrono::milliseconds;

struct Timings {
    // The push road's own mailbox walk.
    Millis mailboxWalk{8000};
    // A wake's whole budget, from the wake start.
    Millis wakeBudget{22000};
    // A follow-up job starts only with at least this much of the budget left.
    Millis minimumLeft{2000};
    // Box walk and outgoing hand-over of the follow-up jobs.
    Millis jobWindow{6000};
    Millis cargoWindow{8000};
    // The quiet face removes itself after this.
    Millis quietRemoval{1200};
    // The wait for a long text's blob.
    Millis blobWait{8000};
    // Room and call memory.
    Millis roomRingGuard{120000};
    Millis roomRangForget{600000};
    Millis callSeedForget{604800000};
};

}  // namespace zv::nse
