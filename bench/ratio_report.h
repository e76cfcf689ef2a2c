#pragma once

#include <string>

// Each benchmark program registers ratios between two of its benchmarks (measured in the
// same run) and ends with one line per ratio: `ratio <name> <measured> <target>`.
void AddRatio(
    std::string name, std::string numeratorBenchmark, std::string denominatorBenchmark, double target);

// Runs every registered benchmark, then prints the ratio lines. Returns the exit code.
int RunBenchmarksWithRatios(int argc, char** argv);
