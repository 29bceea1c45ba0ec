#include "clock.h"

#include <cstdio>
#include <ctime>

namespace zv::clock {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::tm utc_fields(std::int64_t seconds) {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, &tm);
    return tm;
}

std::int64_t unix_millis(WallTime t) {
    return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

FakeClock::FakeClock(WallTime start)
    : wall_(start), steady_(SteadyTime{} + std::chrono::hours(1)) {}

WallTime FakeClock::wall() const {
    std::lock_guard lock(mu_);
    return wall_;
}

SteadyTime FakeClock::steady() const {
    std::lock_guard lock(mu_);
    return steady_;
}

void FakeClock::set_wall(WallTime t) {
    std::lock_guard lock(mu_);
    wall_ = t;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

const Clock& system_clock() {
    static const Clock* c = new SystemClock();
    return *c;
}

WallTime from_unix_seconds(std::int64_t seconds) {
    return WallTime{} + std::chrono::seconds(seconds);
}
WallTime from_unix_millis(std::int64_t millis) {
    return WallTime{} + std::chrono::milliseconds(millis);
}

std::int64_t unix_seconds(WallTime t) {
    return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}
std::int64_t day_number(WallTime t) {
    return floor_div(unix_seconds(t), 86400);
}
std::int64_t minute_number(WallTime t) {
    return floor_div(unix_seconds(t), 60);
}

std::string iso8601_millis_utc(WallTime t) {
    const std::int64_t ms = unix_millis(t);
    const std::tm tm = utc_fields(floor_div(ms, 1000));
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms - floor_div(ms, 1000) * 1000));
    return buf;
}

std::string time_of_day_utc(WallTime t, bool with_seconds) {
    const std::tm tm = utc_fields(unix_seconds(t));
    char buf[48];
    if (with_seconds)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

}  // namespace zv::clock
