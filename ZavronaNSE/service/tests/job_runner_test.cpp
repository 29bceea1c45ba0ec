#include "ZavronaNSE/service/job_runner.h"

#include "nse_fixture.h"

namespace zv::nse::test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> afterLines(const NseEnv& e) {
    std::vector<std::string> out;
    for (const auto& l : e.events())
        if (l.rfind("after: ", 0) == 0) out.push_back(l);
    return out;
}

TEST(JobRunner, RunsEveryJobInOrderWithItsLine) {
    NseEnv e;
    const auto start = e.ctx->now();
    e.env.clock.advance(milliseconds(1500));
    e.box->onJob = [&](const char*) { e.env.clock.advance(milliseconds(1000)); };
    runAfterWork(*e.ctx, start, true, std::string("mid1"), "text");
    EXPECT_EQ(e.box->jobs(), (std::vector<std::string>{"box", "outgoing", "cargo", "sweep"}));
    EXPECT_EQ(afterLines(e), (std::vector<std::string>{
                                 "after: box left_s=20 footprint_mb=3",
                                 "after: outgoing left_s=19 footprint_mb=3",
                                 "after: cargo left_s=18 footprint_mb=3",
                                 "after: sweep left_s=17 footprint_mb=3",
                                 "after: done footprint_mb=3 wall_ms=5500",
                             }));
}

TEST(JobRunner, NoBoxWithoutAskingAndNoCargoWithoutAMid) {
    NseEnv e;
    runAfterWork(*e.ctx, e.ctx->now(), false, std::nullopt, "");
    EXPECT_EQ(e.box->jobs(), (std::vector<std::string>{"outgoing", "sweep"}));
}

TEST(JobRunner, StopsWhenTooLittleOfTheWakeIsLeft) {
    struct Case {
        milliseconds elapsed;
        std::vector<std::string> jobs;
        const char* line;
    } cases[] = {
        {milliseconds(21500), {}, "after: box skipped \xE2\x80\x94 0 s left of the wake"},
        {milliseconds(21000), {}, "after: box skipped \xE2\x80\x94 1 s left of the wake"},
        {milliseconds(20000),
         {"box", "outgoing", "cargo", "sweep"},
         "after: box left_s=2 footprint_mb=3"},
    };
    for (const auto& c : cases) {
        NseEnv e;
        const auto start = e.ctx->now();
        e.env.clock.advance(c.elapsed);
        runAfterWork(*e.ctx, start, true, std::string("m"), "t");
        EXPECT_EQ(e.box->jobs(), c.jobs);
        ASSERT_FALSE(afterLines(e).empty());
        EXPECT_EQ(afterLines(e).front(), c.line);
        EXPECT_EQ(afterLines(e).back().rfind("after: done", 0), 0u);
    }
    // Running out half-way stops the rest as a block.
    NseEnv e;
    const auto start = e.ctx->now();
    e.box->onJob = [&](const char*) { e.env.clock.advance(milliseconds(20500)); };
    runAfterWork(*e.ctx, start, false, std::string("m"), "t");
    EXPECT_EQ(e.box->jobs(), (std::vector<std::string>{"outgoing"}));
    EXPECT_EQ(afterLines(e)[1], "after: cargo skipped \xE2\x80\x94 1 s left of the wake");
    EXPECT_EQ(afterLines(e).size(), 3u);
}

TEST(JobRunner, SkipsOnlyTheJobThatFindsTooMuchMemory) {
    NseEnv e;
    e.meter.set_megabytes({16, 14});
    runAfterWork(*e.ctx, e.ctx->now(), true, std::nullopt, "");
    EXPECT_EQ(e.box->jobs(), (std::vector<std::string>{"outgoing", "sweep"}));
    EXPECT_EQ(afterLines(e)[0], "after: box skipped \xE2\x80\x94 footprint 16 MB");
    EXPECT_EQ(afterLines(e)[1], "after: outgoing left_s=22 footprint_mb=14");
}

TEST(JobRunner, DeadlinesNeverPassTheBudget) {
    NseEnv e;
    const auto start = e.ctx->now();
    EXPECT_EQ(deadlineFrom(*e.ctx, start, milliseconds(6000)), start + milliseconds(6000));
    e.env.clock.advance(milliseconds(19000));
    EXPECT_EQ(deadlineFrom(*e.ctx, start, milliseconds(6000)), start + milliseconds(22000));
}

}  // namespace
}  // namespace zv::nse::test
