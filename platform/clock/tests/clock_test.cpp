#include "platform/clock/clock.h"

#include <gtest/gtest.h>

namespace zv::clock {
namespace {

TEST(Clock, DayMinuteAndTextForms) {
    struct Case {
        std::int64_t millis;
        std::int64_t day, minute;
        const char* iso;
        const char* tod;
    } cases[] = {
        {0, 0, 0, "1970-01-01T00:00:00.000Z", "00:00:00"},
        {86'399'999, 0, 1439, "1970-01-01T23:59:59.999Z", "23:59:59"},
        {86'400'000, 1, 1440, "1970-01-02T00:00:00.000Z", "00:00:00"},
        {1'769'847'302'345, 20484, 29497455, "2026-01-31T08:15:02.345Z", "08:15:02"},
        {-1, -1, -1, "1969-12-31T23:59:59.999Z", "23:59:59"},
    };
    for (const auto& c : cases) {
        const WallTime t = from_unix_millis(c.millis);
        EXPECT_EQ(day_number(t), c.day) << c.millis;
        EXPECT_EQ(minute_number(t), c.minute) << c.millis;
        EXPECT_EQ(iso8601_millis_utc(t), c.iso);
        EXPECT_EQ(time_of_day_utc(t), c.tod);
    }
    EXPECT_EQ(time_of_day_utc(from_unix_seconds(3600 * 14 + 3 * 60 + 27), false), "14:03");
}

TEST(Clock, FakeClockMovesBothClocksOnlyWhenTold) {
    FakeClock c(from_unix_seconds(100));
    const auto s0 = c.steady();
    EXPECT_EQ(unix_seconds(c.wall()), 100);
    c.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(unix_seconds(c.wall()), 101);
    EXPECT_EQ(c.steady() - s0, std::chrono::milliseconds(1500));
    c.set_wall(from_unix_seconds(86400 * 3));
    EXPECT_EQ(day_number(c.wall()), 3);
    EXPECT_EQ(c.steady() - s0, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace zv::clock
