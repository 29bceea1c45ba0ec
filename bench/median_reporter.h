#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::bench {

// Keeps the median time of every repeated run by "function/args", so that a
// program can set ours against the raw path after the run.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    using Medians = std::map<std::string, double>;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians_[r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime();
    }
    const Medians& medians() const { return medians_; }

  private:
    Medians medians_;
};

inline int run_with_ratios(int argc, char** argv,
                           const std::function<void(const MedianReporter::Medians&)>& print) {
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print(reporter.medians());
    benchmark::Shutdown();
    return 0;
}

}  // namespace zv::bench
