#include "footprint.h"

#include <malloc.h>
#include <sys/resource.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZER 1
#endif
#if ZV_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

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

#if ZV_ADDRESS_SANITIZER
// AddressSanitizer keeps a shadow of all memory, red zones around every heap
// block and a quarantine of freed ones in a heap of its own, and its state in
// the program's image, where its runtime is linked: more than the whole
// program needs. The footprint of such a build is what the program holds:
// private memory outside the shadow, the sanitizer's heap and the image, plus
// the heap bytes the program has in use.
constexpr std::uint64_t kSanitizerHeapBegin = 0x600000000000ull;
constexpr std::uint64_t kSanitizerHeapEnd = 0x640000000000ull;

std::uint64_t without_sanitizer(std::uint64_t private_bytes) {
    std::size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    const std::uint64_t shadow_end = offset + ((std::uint64_t{1} << 47) >> scale);
    std::error_code ec;
    const std::string image = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::ifstream in("/proc/self/smaps");
    std::uint64_t image_end = 0, left_out = 0;
    bool sanitizers = false;
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find('-'), space = line.find(' ');
        std::uint64_t b = 0, e = 0;
        if (dash < space && space != std::string::npos &&
            std::from_chars(line.data(), line.data() + dash, b, 16).ptr == line.data() + dash &&
            std::from_chars(line.data() + dash + 1, line.data() + space, e, 16).ptr ==
                line.data() + space) {
            // The image's zero-filled data follows its last mapping directly.
            const bool of_image = !image.empty() && line.ends_with(" " + image);
            sanitizers = (b >= offset && e <= shadow_end) ||
                         (b >= kSanitizerHeapBegin && e <= kSanitizerHeapEnd) || of_image ||
                         (b == image_end && line.find('/') == std::string::npos);
            if (of_image) image_end = e;
            continue;
        }
        if (sanitizers && line.starts_with("Anonymous:"))
            left_out += status_kb(line, "Anonymous").value_or(0) * 1024;
    }
    const std::uint64_t in_use = __sanitizer_get_current_allocated_bytes();
    return (private_bytes > left_out ? private_bytes - left_out : 0) + in_use;
}
#endif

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
    const auto bytes = private_bytes_of_status(status).value_or(0);
#if ZV_ADDRESS_SANITIZER
    return without_sanitizer(bytes);
#else
    return bytes;
#endif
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
