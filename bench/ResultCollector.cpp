#include "ResultCollector.h"

#include <algorithm>

namespace yelk::bench {

namespace {
// The mean without the lowest and the highest value (of three or more). On a virtual machine the
// repetitions of a benchmark fall in clusters some 15 % apart, in shares that change from run to
// run: a median falls in either cluster, the figure's in one and its baseline's in the other as often
// as not, where a mean weighs each cluster by its share; without its extremes, one stray repetition
// moves it little.
double typical(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const std::size_t trimmed = values.size() >= 3 ? 1 : 0;
    double sum = 0;
    for (std::size_t i = trimmed; i < values.size() - trimmed; ++i)
        sum += values[i];
    return sum / static_cast<double>(values.size() - 2 * trimmed);
}
} // namespace

double Measurement::typicalSeconds() const
{
    return typical(secondsPerIteration);
}

std::optional<double> Measurement::typicalCounter(const std::string& name) const
{
    const auto found = counters.find(name);
    if (found == counters.end())
        return std::nullopt;
    return typical(found->second);
}

void ResultCollector::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration)
            continue;
        Measurement& measurement = m_results[run.run_name.function_name];
        if (run.error_occurred) {
            measurement.error = run.error_message;
            continue;
        }
        measurement.secondsPerIteration.push_back(run.GetAdjustedRealTime() /
                                                  benchmark::GetTimeUnitMultiplier(run.time_unit));
        for (const auto& [name, value] : run.counters)
            measurement.counters[name].push_back(value.value);
    }
}

} // namespace yelk::bench
