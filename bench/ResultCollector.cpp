#include "ResultCollector.h"

#include <algorithm>

namespace yelk::bench {

namespace {
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
} // namespace

double Measurement::medianSeconds() const
{
    return median(secondsPerIteration);
}

std::optional<double> Measurement::medianCounter(const std::string& name) const
{
    const auto found = counters.find(name);
    if (found == counters.end())
        return std::nullopt;
    return median(found->second);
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
