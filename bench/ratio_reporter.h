// The one reporter of the benchmark programs: it keeps the time per iteration
// of each run, by statistic, so that each of our paths can be set against the
// raw library path it stands on, measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // "function/args" (trailing "/" when there are none) to the median time
    // per iteration in the run's own unit.
    using Medians = std::map<std::string, double>;

    // Pairs of (ours, raw) run names, e.g. {"BM_sign_zv", "BM_sign_raw"}.
    // `statistic` names the aggregate of the repetitions that stands for a run;
    // where a run lacks it, the median (always computed) stands in, and a run
    // without repetitions stands for itself.
    explicit RatioReporter(Pairs pairs = {}, std::string statistic = "min")
        : pairs_(std::move(pairs)), statistic_(std::move(statistic)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const double secs =
                r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) {
                times_[key(r)]["iteration"] = secs;
                medians_[r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime();
            } else if (r.run_type == Run::RT_Aggregate) {
                times_[key(r)][r.aggregate_name] = secs;
                if (r.aggregate_name == "median")
                    medians_[r.run_name.function_name + "/" + r.run_name.args] =
                        r.GetAdjustedRealTime();
            }
        }
    }

    // ours/raw time ratio and its inverse, the throughput ratio; a pair with a
    // side that did not run (or failed) says so rather than vanish.
    void PrintRatios() const {
        if (pairs_.empty()) return;
        std::printf("\n%-40s %12s %12s  %s\n", "ours vs raw", "time ratio", "throughput",
                    "statistic");
        for (const auto& [ours, raw] : pairs_) {
            const auto both = pair_seconds(ours, raw);
            if (!both)
                std::printf("%-40s %12s %12s\n", ours.c_str(), "missing", "missing");
            else
                std::printf("%-40s %12.3f %12.3f  %s\n", ours.c_str(), both->ours / both->raw,
                            both->raw / both->ours, both->statistic.c_str());
        }
    }

    // Seconds per iteration of a run by the chosen statistic; 0 when it did not run.
    double seconds(const std::string& name) const {
        for (const std::string& s : preference())
            if (const double t = seconds(name, s); t > 0) return t;
        return 0.0;
    }
    double seconds(const std::string& name, const std::string& statistic) const {
        const auto run = times_.find(name);
        if (run == times_.end()) return 0.0;
        const auto it = run->second.find(statistic);
        return it == run->second.end() ? 0.0 : it->second;
    }

    struct PairSeconds {
        double ours, raw;
        std::string statistic;
    };
    // Both sides by the first statistic both have, so a pair never sets one
    // statistic against another.
    std::optional<PairSeconds> pair_seconds(const std::string& ours, const std::string& raw) const {
        for (const std::string& s : preference()) {
            const double o = seconds(ours, s), r = seconds(raw, s);
            if (o > 0 && r > 0) return PairSeconds{o, r, s};
        }
        return std::nullopt;
    }

    const Medians& medians() const { return medians_; }

    // "BM_name", then "/args" and "/threads:N" when the run has them.
    static std::string key(const Run& r) {
        std::string k = r.run_name.function_name;
        if (!r.run_name.args.empty()) k += "/" + r.run_name.args;
        if (!r.run_name.threads.empty() && r.run_name.threads != "threads:1")
            k += "/" + r.run_name.threads;
        return k;
    }

  private:
    std::vector<std::string> preference() const { return {statistic_, "median", "iteration"}; }

    Pairs pairs_;
    std::string statistic_;
    std::map<std::string, std::map<std::string, double>> times_;
    Medians medians_;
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
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
            .count();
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
    std::printf("%-28s ours %10.2f us   raw %10.2f us   throughput ratio %.3f\n", name, om, rm,
                rm / om);
    return rm / om;
}

inline double min_of(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Interleaves the repetitions of all runs, so that a load that comes and goes
// on a shared machine falls on ours and raw alike; a flag given on the command
// line still wins.
inline std::vector<char*> interleaved_args(int argc, char** argv) {
    static char flag[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, flag);
    return args;
}

// Runs the registered benchmarks (repetitions interleaved), prints the paired
// ratios, then hands the reporter to `print` for figures of the program's own.
inline int run_with_ratios(int argc, char** argv, RatioReporter::Pairs pairs,
                           const std::function<void(const RatioReporter&)>& print = {},
                           std::string statistic = "min") {
    auto args = interleaved_args(argc, argv);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(std::move(pairs), std::move(statistic));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    if (print) print(reporter);
    benchmark::Shutdown();
    return 0;
}

// The form that hands only the medians over.
inline int run_with_ratios(int argc, char** argv,
                           const std::function<void(const RatioReporter::Medians&)>& print) {
    return run_with_ratios(argc, argv, {}, [&](const RatioReporter& r) { print(r.medians()); });
}

}  // namespace zv::bench
