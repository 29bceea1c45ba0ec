#include "footprint/footprint.h"

#include <malloc.h>
#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace zv::footprint {
namespace {

std::optional<std::uint64_t> status_kb(std::string_view status, std::string_view key) {
    std::size_t at = 0;
    while (at < status.size()) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (line.size() <= key.size() || line.substr(0, key.size()) != key ||
            line[key.size()] != ':')
            continue;
        line.remove_prefix(key.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        std::uint64_t kb = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc{} || p == line.data()) return std::nullopt;
        return kb;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> private_bytes_of_status(std::string_view status) {
    auto anon = status_kb(status, "RssAnon");
    if (!anon) return std::nullopt;
    return (*anon + status_kb(status, "VmSwap").value_or(0)) * 1024;
}

std::uint64_t ProcessMeter::private_bytes() {
    ::malloc_trim(0);
    // The kernel gives this file a size of 0, so it is read to its end.
    std::ifstream in("/proc/self/status");
    if (!in) return 0;
    const std::string status(std::istreambuf_iterator<char>(in), {});
    return private_bytes_of_status(status).value_or(0);
}

std::int64_t ProcessMeter::cpu_micros() {
    rusage u{};
    if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
    auto micros = [](const timeval& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_usec;
    };
    return micros(u.ru_utime) + micros(u.ru_stime);
}

Meter& process_meter() {
    static auto* meter = new ProcessMeter();
    return *meter;
}

FakeMeter::FakeMeter(std::vector<std::uint64_t> megabytes, std::int64_t cpu)
    : megabytes_(megabytes.empty() ? std::vector<std::uint64_t>{0} : std::move(megabytes)),
      cpu_(cpu) {}

std::uint64_t FakeMeter::private_bytes() {
    std::lock_guard lock(mu_);
    const auto mb = megabytes_[std::min(next_, megabytes_.size() - 1)];
    if (next_ < megabytes_.size()) ++next_;
    return mb << 20;
}

std::int64_t FakeMeter::cpu_micros() {
    std::lock_guard lock(mu_);
    return cpu_;
}

void FakeMeter::set_cpu_micros(std::int64_t cpu) {
    std::lock_guard lock(mu_);
    cpu_ = cpu;
}

void FakeMeter::set_megabytes(std::vector<std::uint64_t> megabytes) {
    std::lock_guard lock(mu_);
    megabytes_ = megabytes.empty() ? std::vector<std::uint64_t>{0} : std::move(megabytes);
    next_ = 0;
}

}  // namespace zv::footprint
