#include "job_runner.h"

#include <cmath>
#include <functional>
#include <vector>

namespace zv::nse {

clock::WallTime deadlineFrom(NseContext& ctx, clock::WallTime wakeStart, Millis n) {
    return std::min(ctx.now() + n, wakeStart + ctx.timings().wakeBudget);
}

void runCargoJob(NseContext& ctx, std::string_view mid, std::string_view text,
                 clock::WallTime wakeStart) {
    const auto deadline = deadlineFrom(ctx, wakeStart, ctx.timings().cargoWindow);
    ctx.box().fetchCargo(mid, text, wakeStart, deadline);
}

void runAfterWork(NseContext& ctx, clock::WallTime wakeStart, bool boxJobAsked,
                  const std::optional<std::string>& mid, std::string_view text) {
    struct Job {
        const char* name;
        std::function<void()> run;
    };
    std::vector<Job> jobs;
    auto& box = ctx.box();
    if (boxJobAsked)
        jobs.push_back(
            {"box", [&] { box.walkBox(deadlineFrom(ctx, wakeStart, ctx.timings().jobWindow)); }});
    jobs.push_back({"outgoing", [&] {
                        box.sendOutgoing(deadlineFrom(ctx, wakeStart, ctx.timings().jobWindow));
                    }});
    if (mid) jobs.push_back({"cargo", [&] { runCargoJob(ctx, *mid, text, wakeStart); }});
    jobs.push_back({"sweep", [&] { box.sweepShownMarks(); }});

    const double budget = std::chrono::duration<double>(ctx.timings().wakeBudget).count();
    const double minimum = std::chrono::duration<double>(ctx.timings().minimumLeft).count();
    for (const auto& job : jobs) {
        const double left = budget - std::chrono::duration<double>(ctx.now() - wakeStart).count();
        const auto whole = static_cast<long long>(std::trunc(left));
        if (left < minimum) {
            ctx.diary(std::string("after: ") + job.name + " skipped \xE2\x80\x94 " +
                      std::to_string(whole) + " s left of the wake");
            break;
        }
        const auto footprint = ctx.meter().private_megabytes();
        if (footprint > kFootprintCapMb) {
            ctx.diary(std::string("after: ") + job.name + " skipped \xE2\x80\x94 footprint " +
                      std::to_string(footprint) + " MB");
            continue;
        }
        ctx.diary(std::string("after: ") + job.name + " left_s=" + std::to_string(whole) +
                  " footprint_mb=" + std::to_string(footprint));
        job.run();
    }
    const auto wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now() - wakeStart).count();
    ctx.diary("after: done footprint_mb=" + std::to_string(ctx.meter().private_megabytes()) +
              " wall_ms=" + std::to_string(wallMs));
}

}  // namespace zv::nse
