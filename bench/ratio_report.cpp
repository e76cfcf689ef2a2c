#include "bench/ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Ratio {
    std::string name;
    std::string numerator;
    std::string denominator;
    double target;
};

std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> ratios;
    return ratios;
}

// Remembers the real time per iteration of every run it prints.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    const std::map<std::string, double>& Seconds() const { return m_seconds; }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

void AddRatio(std::string name, std::string numeratorBenchmark, std::string denominatorBenchmark, double target)
{
    Ratios().push_back({ std::move(name), std::move(numeratorBenchmark), std::move(denominatorBenchmark), target });
}

int RunBenchmarksWithRatios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& seconds = reporter.Seconds();
    for (const Ratio& ratio : Ratios()) {
        auto numerator = seconds.find(ratio.numerator);
        auto denominator = seconds.find(ratio.denominator);
        if (numerator == seconds.end() || denominator == seconds.end() || denominator->second <= 0) {
            std::printf("ratio %s not-measured %.2f\n", ratio.name.c_str(), ratio.target);
            continue;
        }
        std::printf("ratio %s %.2f %.2f\n", ratio.name.c_str(), numerator->second / denominator->second, ratio.target);
    }
    return 0;
}
