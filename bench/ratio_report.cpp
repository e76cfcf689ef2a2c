/*
 * Lets a benchmark program register named ratios between pairs of its benchmarks, run them all,
 * and print one `ratio` line per ratio. Ratios go into a shared static list through AddRatio,
 * which must be called before RunBenchmarksWithRatios reads that list. A console reporter records
 * each benchmark's real time by function name, and the ratio is computed from those recorded
 * times.
 */
#include "bench/ratio_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Ratio {
    std::string name;
    std::string numerator;
    std::string denominator;
    double target;
};

// Built on first use, so registrations made before main still find the list.
std::vector<Ratio>& Ratios()
{
    static std::vector<Ratio> ratios;
    return ratios;
}

// Remembers the real time per iteration of every run it prints.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the ratio lines must start their lines for scripts to find them.
    RecordingReporter()
        : ConsoleReporter(OO_None)
    { }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark; otherwise its one run.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string& name = run.run_name.function_name;
            // Once a benchmark's median has been recorded, later iteration runs with the same name
            // do not replace it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_seconds[name] = run.GetAdjustedRealTime();
                m_fromMedian[name] = true;
            } else if (run.run_type == Run::RT_Iteration && !m_fromMedian[name]) {
                m_seconds[name] = run.GetAdjustedRealTime();
            }
        }
    }

    const std::map<std::string, double>& Seconds() const { return m_seconds; }

private:
    std::map<std::string, double> m_seconds;
    std::map<std::string, bool> m_fromMedian;
};

} // namespace

void AddRatio(
    std::string name, std::string numeratorBenchmark, std::string denominatorBenchmark, double target)
{
    Ratios().push_back(
        { std::move(name), std::move(numeratorBenchmark), std::move(denominatorBenchmark), target });
}

int RunBenchmarksWithRatios(int argc, char** argv)
{
    // Medians of five runs: the machine may be busy with other work.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool repetitionsGiven = false;
    // Starts at 1 to skip the program name; rfind at 0 is a prefix test.
    for (int i = 1; i < argc; ++i)
        repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!repetitionsGiven) {
        // The pointers point into these local strings, so the strings must outlive the use of
        // arguments by Initialize.
        arguments.push_back(repetitions.data());
        arguments.push_back(aggregates.data());
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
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
        // A benchmark that was filtered out or failed, or a zero denominator, still prints a line
        // carrying the target. For example, 3.0 ms over 1.5 ms prints a measured value of 2.00.
        if (numerator == seconds.end() || denominator == seconds.end() || denominator->second <= 0) {
            std::printf("ratio %s not-measured %.2f\n", ratio.name.c_str(), ratio.target);
            continue;
        }
        std::printf("ratio %s %.2f %.2f\n", ratio.name.c_str(), numerator->second / denominator->second,
            ratio.target);
    }
    return 0;
}
