#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// Wall and steady time behind one injectable interface, so that day and
// minute rules are tested without the real clock.
namespace zv::clock {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual WallTime wall() const = 0;
    virtual SteadyTime steady() const = 0;
};

class SystemClock final : public Clock {
  public:
    WallTime wall() const override { return std::chrono::system_clock::now(); }
    SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
};

// Moves only when told; advancing moves both clocks.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(WallTime start = WallTime{} + std::chrono::seconds(1'700'000'000));
    WallTime wall() const override;
    SteadyTime steady() const override;
    void set_wall(WallTime t);
    void advance(std::chrono::nanoseconds d);

  private:
    mutable std::mutex mu_;
    WallTime wall_;
    SteadyTime steady_;
};

// The process's real clock; never destroyed.
const Clock& system_clock();

WallTime from_unix_seconds(std::int64_t seconds);
WallTime from_unix_millis(std::int64_t millis);
// Floors, also before 1970.
std::int64_t unix_seconds(WallTime t);
std::int64_t day_number(WallTime t);
std::int64_t minute_number(WallTime t);

// "2026-01-31T08:15:02.345Z"
std::string iso8601_millis_utc(WallTime t);
// "HH:mm:ss" or, without seconds, "HH:mm", in UTC.
std::string time_of_day_utc(WallTime t, bool with_seconds = true);

}  // namespace zv::clock
