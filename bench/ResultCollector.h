#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yelk::bench {

// What one benchmark measured: one value per repetition.
struct Measurement
{
    std::vector<double> secondsPerIteration;
    std::map<std::string, std::vector<double>> counters;
    std::string error; // why it was skipped, if it was

    bool failed() const { return !error.empty(); }
    // The seconds per iteration and the counters over the repetitions: their mean without the lowest
    // and the highest.
    double typicalSeconds() const;
    // None when the benchmark did not report the counter.
    std::optional<double> typicalCounter(const std::string& name) const;
};

// Shows every run as Google Benchmark's console does and keeps each repetition's result for the
// figure table.
class ResultCollector : public benchmark::ConsoleReporter
{
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override;

    const std::map<std::string, Measurement>& results() const { return m_results; }

private:
    std::map<std::string, Measurement> m_results;
};

} // namespace yelk::bench
