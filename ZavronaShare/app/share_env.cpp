#include "share_env.h"

#include "shared/diary.h"
#include "shared/language.h"

namespace zv::share {

void ShareEnv::log(std::string_view line) const {
    shared::diagLog(*ctx, line);
    if (log_tap) log_tap(line);
}

std::string ShareEnv::text(std::string_view english) const {
    return shared::localized(*ctx, english);
}

void ShareEnv::post(std::function<void()> job) const {
    main->post(std::move(job));
}

std::function<void(std::chrono::nanoseconds)> mainLoopSleep(dispatch::MainLoop& loop) {
    return [&loop](std::chrono::nanoseconds d) {
        auto done = std::make_shared<bool>(false);
        loop.post_after(d, [done] { *done = true; });
        loop.run_until([done] { return *done; });
    };
}

}  // namespace zv::share
