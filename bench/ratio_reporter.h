// Keeps the time per iteration of each run so that each of our paths can be
// set against the raw library path it stands on, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Pairs of (ours, raw) run names, e.g. {"BM_sign_zv", "BM_sign_raw"}.
    // `aggregate` names the statistic of the repetitions that stands for a run.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs, std::string aggregate = "min")
        : pairs_(std::move(pairs)), aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions by default the fastest one stands for the run
            // (what other load on the machine can only slow down).
            if ((r.run_type == Run::RT_Iteration && r.repetitions <= 1) ||
                (r.run_type == Run::RT_Aggregate && r.aggregate_name == aggregate_))
                times_[key(r)] = r.GetAdjustedRealTime();
        }
    }

    // ours/raw time ratio and its inverse, the throughput ratio.
    void PrintRatios() const {
        std::printf("\n%-40s %12s %12s\n", "ours vs raw", "time ratio", "throughput");
        for (const auto& [ours, raw] : pairs_) {
            const auto o = find(ours), r = find(raw);
            if (o == times_.end() || r == times_.end()) continue;
            std::printf("%-40s %12.3f %12.3f\n", o->first.c_str(), o->second / r->second, r->second / o->second);
        }
    }

    // "BM_name", then "/args" and "/threads:N" when the run has them.
    static std::string key(const Run& r) {
        std::string k = r.run_name.function_name;
        if (!r.run_name.args.empty()) k += "/" + r.run_name.args;
        if (!r.run_name.threads.empty() && r.run_name.threads != "threads:1") k += "/" + r.run_name.threads;
        return k;
    }

private:
    std::map<std::string, double>::const_iterator find(const std::string& name) const { return times_.find(name); }

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::string aggregate_;
    std::map<std::string, double> times_;
};

// Times ours and raw call by call, alternating which goes first, and sets the
// medians against each other: load that comes and goes on a shared machine
// then falls on both alike. Prints one line and returns the throughput ratio.
template <typename Ours, typename Raw>
double paired_ratio(const char* name, int rounds, Ours&& ours, Raw&& raw) {
    std::vector<double> o, r;
    auto time = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            o.push_back(time(ours));
            r.push_back(time(raw));
        } else {
            r.push_back(time(raw));
            o.push_back(time(ours));
        }
    }
    std::sort(o.begin(), o.end());
    std::sort(r.begin(), r.end());
    const double om = o[o.size() / 2], rm = r[r.size() / 2];
    std::printf("%-28s ours %10.2f us   raw %10.2f us   throughput ratio %.3f\n", name, om, rm, rm / om);
    return rm / om;
}

inline double min_of(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

// Interleaves the repetitions of all runs, so that a load that comes and goes
// on a shared machine falls on ours and raw alike; a flag given on the command
// line still wins.
inline std::vector<char*> interleaved_args(int argc, char** argv) {
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, flag);
    return args;
}

}  // namespace zv::bench
