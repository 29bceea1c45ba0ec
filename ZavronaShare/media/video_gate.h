#pragma once

#include <cstdint>
#include <mutex>

#include "platform/dispatch/tasks.h"

// One compression pass at a time in the process, and the small guards that
// join the pass's callbacks with the code that waits for it.
namespace zv::share {

// Later requests wait in arrival order; a release hands the gate straight
// to the first waiter; a waiter cancelled while it waits never runs.
class VideoCompressGate {
  public:
    // True: the caller owns the gate and must release() it once. False: the
    // caller was cancelled before or while it waited and owns nothing.
    bool acquire(const dispatch::Cancellation* cancel) { return gate_.acquire(cancel); }
    void release() { gate_.release(); }
    bool busy() const { return gate_.busy(); }
    std::size_t waiting() const { return gate_.waiting(); }

  private:
    dispatch::HandOverGate gate_;
};

// Samples handed to the writer by both pumps together.
class ZVBeat {
  public:
    void increment() {
        std::lock_guard lock(mu_);
        ++n_;
    }
    std::uint64_t read() const {
        std::lock_guard lock(mu_);
        return n_;
    }

  private:
    mutable std::mutex mu_;
    std::uint64_t n_ = 0;
};

// Lets each pump sign off exactly once.
using ResumeOnce = dispatch::Once;
// Resumes the waiting pass exactly once, whoever crosses first.
using ZVFinishLine = dispatch::FinishLine;

// Carries a running export into the code that may cancel it.
struct ZVExportBox {
    dispatch::Cancellation ex;
};

}  // namespace zv::share
