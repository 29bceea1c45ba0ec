#include "runtime.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace zv::postman {
namespace {

thread_local bool t_on_worker = false;

// A count so large is a typing slip, not a wish; it is taken as the processors.
constexpr unsigned kMaxWorkers = 1024;

}  // namespace

unsigned worker_count(const char* variable, long usable_processors) noexcept {
    if (variable != nullptr) {
        const char* p = variable;
        if (*p == '+') ++p;
        const char* end = p + std::strlen(p);
        unsigned n = 0;
        const auto [stop, ec] = std::from_chars(p, end, n);
        if (ec == std::errc() && stop == end && p != end && n > 0 && n <= kMaxWorkers) return n;
    }
    return usable_processors > 0
               ? static_cast<unsigned>(std::min<long>(usable_processors, kMaxWorkers))
               : 1;
}

namespace {

// Enough that blocking calls at the same time rarely share one.
constexpr std::size_t kStrands = 64;

std::string_view trimmed(std::string_view s) noexcept {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

bool parse_count(std::string_view s, std::uint64_t& out) noexcept {
    const auto [stop, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && stop == s.data() + s.size() && !s.empty();
}

// The whole of a small file, or nothing when it cannot be read.
std::optional<std::string> read_small(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

unsigned affinity_processors() noexcept {
    // A mask of the default size fails with EINVAL on machines with more processors.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = ::sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return static_cast<unsigned>(count);
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The smallest quota on the way from the cgroup `dir` up to the mount `root`.
template <typename ReadQuota>
unsigned smallest_quota(const std::string& root, std::string_view dir, ReadQuota read) {
    unsigned best = 0;
    std::string path(dir);
    for (;;) {
        if (const unsigned q = read(root + path); q != 0) best = best == 0 ? q : std::min(best, q);
        if (path.empty() || path == "/") break;
        const auto cut = path.find_last_of('/');
        path.resize(cut == std::string::npos ? 0 : cut);
    }
    return best;
}

unsigned cgroup_quota(const CgroupPaths& paths) {
    const auto self = read_small(paths.self);
    if (!self) return 0;
    const std::string root = paths.root;
    unsigned best = 0;
    auto take = [&best](unsigned q) {
        if (q != 0) best = best == 0 ? q : std::min(best, q);
    };
    std::string_view lines = *self;
    while (!lines.empty()) {
        const auto end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
        // "hierarchy:controllers:path"; v2 has hierarchy 0 and no controllers.
        const auto c1 = line.find(':');
        const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string_view dir = line.substr(c2 + 1);
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            take(smallest_quota(root, dir, [](const std::string& d) {
                const auto text = read_small(d + "/cpu.max");
                if (!text) return 0u;
                const std::string_view t = trimmed(*text);
                const auto space = t.find(' ');
                if (space == std::string_view::npos) return 0u;
                return quota_processors(t.substr(0, space), t.substr(space + 1));
            }));
            continue;
        }
        for (std::string_view c = controllers; !c.empty();) {
            const auto comma = c.find(',');
            if (c.substr(0, comma) == "cpu") {
                take(smallest_quota(root + "/" + std::string(controllers), dir,
                                    [](const std::string& d) {
                                        const auto q = read_small(d + "/cpu.cfs_quota_us");
                                        const auto p = read_small(d + "/cpu.cfs_period_us");
                                        if (!q || !p) return 0u;
                                        return quota_processors(trimmed(*q), trimmed(*p));
                                    }));
                break;
            }
            c = comma == std::string_view::npos ? std::string_view{} : c.substr(comma + 1);
        }
    }
    return best;
}

}  // namespace

unsigned quota_processors(std::string_view quota, std::string_view period) noexcept {
    std::uint64_t q = 0, p = 0;
    if (!parse_count(quota, q) || !parse_count(period, p) || q == 0 || p == 0) return 0;
    const std::uint64_t n = q / p + (q % p != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::uint64_t>(n, kMaxWorkers));
}

unsigned usable_processors(const CgroupPaths& paths) noexcept {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned n = affinity_processors();
    if (n == 0 && online > 0) n = static_cast<unsigned>(std::min<long>(online, kMaxWorkers));
    unsigned quota = 0;
    try {
        quota = cgroup_quota(paths);
    } catch (...) {
        quota = 0;  // a quota that cannot be read limits nothing
    }
    if (quota != 0 && (n == 0 || quota < n)) n = quota;
    return n;
}

Runtime::Runtime(unsigned workers) {
    contexts_.reserve(std::max(workers, 1u));
    // One thread per loop: the hint lets each loop skip locking for its own thread's posts.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i)
        contexts_.push_back(std::make_unique<asio::io_context>(1));
    strands_.reserve(kStrands);
    for (std::size_t i = 0; i < kStrands; ++i)
        strands_.push_back(asio::make_strand(*contexts_[i % contexts_.size()]));
}

bool Runtime::on_worker() noexcept {
    return t_on_worker;
}

bool Runtime::start() {
    try {
        for (auto& c : contexts_) guards_.emplace_back(c->get_executor());
        for (auto& c : contexts_) {
            // The worker holds its runtime too: a runtime whose workers started
            // lives as long as they do, even when nobody else points at it.
            std::thread([self = this, ctx = c.get()] {
                (void)self;
                t_on_worker = true;
                // A write to a peer that has gone must fail with EPIPE, not end
                // the process; the signal is directed at the writing thread.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                for (;;) {
                    try {
                        ctx->run();
                        return;
                    } catch (...) {
                        // A handler that threw must not take the worker with it.
                    }
                }
            }).detach();
        }
    } catch (...) {
        return false;
    }
    return true;
}

Runtime* RuntimeSlot::get() {
    if (unavailable()) return nullptr;
    std::call_once(once_, [this] {
        tried_.store(true, std::memory_order_release);
        try {
            runtime_ = builder_();
        } catch (...) {
            runtime_ = nullptr;
        }
    });
    return runtime_;
}

namespace {

RuntimeSlot& process_slot();

// A child of fork has none of the workers: a blocking call there would wait
// for ever, so it fails at once instead.
void forked_child() noexcept {
    process_slot().mark_unavailable();
}

RuntimeSlot& process_slot() {
    // Leaked on purpose: detached workers use it until the process ends.
    static RuntimeSlot* slot = new RuntimeSlot([]() -> Runtime* {
        auto* rt = new Runtime(worker_count(std::getenv(kWorkerCountVariable),
                                            static_cast<long>(usable_processors())));
        // Workers that did start keep the runtime alive; it is not used.
        if (!rt->start()) return nullptr;
        return rt;
    });
    return *slot;
}

}  // namespace

Runtime* process_runtime() {
    RuntimeSlot& slot = process_slot();
    // Before the build, so no child can inherit a runtime unmarked.
    static const bool fork_guarded = ::pthread_atfork(nullptr, nullptr, &forked_child) == 0;
    if (!fork_guarded) return nullptr;
    return slot.get();
}

bool process_runtime_tried() noexcept {
    return process_slot().tried();
}

bool process_runtime_lost() noexcept {
    return process_slot().unavailable();
}

}  // namespace zv::postman
