#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

// What the process costs: its private memory (the counterpart of the
// platform's physical footprint) and the CPU time it has used.
namespace zv::footprint {

class Meter {
  public:
    virtual ~Meter() = default;
    // Private anonymous memory plus swap, in bytes; 0 when it cannot be read.
    virtual std::uint64_t private_bytes() = 0;
    // User plus system time in microseconds; 0 when it cannot be read.
    virtual std::int64_t cpu_micros() = 0;
    std::uint64_t private_megabytes() { return private_bytes() >> 20; }
};

// Reads /proc/self/status after giving freed heap back to the system.
// Resident size would count the libraries' file pages, which the platform's
// footprint does not, so only RssAnon and VmSwap are summed.
class ProcessMeter final : public Meter {
  public:
    std::uint64_t private_bytes() override;
    std::int64_t cpu_micros() override;
};

// RssAnon + VmSwap of a status text, in bytes; absent when RssAnon is missing.
std::optional<std::uint64_t> private_bytes_of_status(std::string_view status);

// The process's meter; never destroyed.
Meter& process_meter();

// Answers the queued readings in order, then repeats the last one.
class FakeMeter final : public Meter {
  public:
    explicit FakeMeter(std::vector<std::uint64_t> megabytes = {0}, std::int64_t cpu = 0);
    std::uint64_t private_bytes() override;
    std::int64_t cpu_micros() override;
    void set_cpu_micros(std::int64_t cpu);
    void set_megabytes(std::vector<std::uint64_t> megabytes);

  private:
    std::mutex mu_;
    std::vector<std::uint64_t> megabytes_;
    std::size_t next_ = 0;
    std::int64_t cpu_;
};

}  // namespace zv::footprint
