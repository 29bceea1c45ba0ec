#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>

#include "ZavronaShare/send/media_port.h"
#include "platform/dispatch/tasks.h"
#include "platform/host/share_context.h"
#include "platform/notifications/notifications.h"
#include "shared/context.h"
#include "shared/relay/relay_context.h"

// The share extension's process-wide state in one place: the shared layer,
// the relay client, the main loop the sheet runs on, the media pipeline and
// the host's services. The program makes one; tests make their own.
namespace zv::share {

struct ShareEnv {
    shared::Context* ctx = nullptr;
    relay::RelayContext relay;
    dispatch::MainLoop* main = nullptr;
    MediaPort media;
    notifications::NotificationCenter* notices = nullptr;
    host::HostNotices* host_notices = nullptr;
    // The folder under which cross-process notifications are posted.
    std::filesystem::path notify_root;
    // Private temporary files (movie copies).
    std::filesystem::path temp_dir;
    // Sees every diary line as it is written (tests).
    std::function<void(std::string_view)> log_tap;
    // The major version of the system the extension runs on; this host
    // stands for a current one.
    int systemMajor = 26;
    // A pause on the main actor; other main-actor jobs run meanwhile.
    std::function<void(std::chrono::nanoseconds)> sleep;

    void log(std::string_view line) const;
    std::string text(std::string_view english) const;
    // Runs the work off the main actor and keeps the main loop turning until
    // it is done: the awaiting of the sheet's tasks.
    template <typename F>
    auto await(F work) -> decltype(work());
    void post(std::function<void()> job) const;
};

template <typename F>
auto ShareEnv::await(F work) -> decltype(work()) {
    using R = decltype(work());
    struct Box {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<R> value;
        bool done = false;
    };
    auto box = std::make_shared<Box>();
    dispatch::MainLoop* loop = main;
    dispatch::startDetachedTask([box, loop, work = std::move(work)]() mutable {
        R value = work();
        {
            std::lock_guard lock(box->mu);
            box->value.emplace(std::move(value));
            box->done = true;
        }
        box->cv.notify_all();
        // Wakes the loop so it sees the result.
        loop->post([] {});
    });
    loop->run_until([&] {
        std::lock_guard lock(box->mu);
        return box->done;
    });
    // A stopped loop no longer turns; the work's answer is still awaited.
    std::unique_lock lock(box->mu);
    box->cv.wait(lock, [&] { return box->done; });
    return std::move(*box->value);
}

// The main-loop pause the program uses.
std::function<void(std::chrono::nanoseconds)> mainLoopSleep(dispatch::MainLoop& loop);

}  // namespace zv::share
