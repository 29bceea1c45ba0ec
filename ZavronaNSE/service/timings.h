#pragma once

#include <chrono>

// Every time limit of one wake in one place, so tests can shrink them.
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
    // Waits for a relay are never shorter than this, nor (for a page) longer
    // than the page wait.
    Millis minimumWait{500};
    Millis pageWaitMax{3000};
    Millis tooManyRequestsPause{1200};
    Millis blobWait{8000};
    // Request time-outs.
    Millis blobRequest{60000};
    Millis fetchRequest{60000};
    Millis wakeRequest{5000};
    Millis heardRequest{4000};
    Millis diagRequest{4000};
    // Room and call memory.
    Millis roomRingGuard{120000};
    Millis roomRangForget{600000};
    Millis callSeedForget{604800000};
};

}  // namespace zv::nse
