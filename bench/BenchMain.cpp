// yelk-bench [--quick] [--out FILE] [--curve-sessions N,N…] [Google Benchmark options]: runs every
// benchmark, then prints the
// figure table (each figure, its same-run baseline, the ratio, the goal and whether it holds) and
// writes it as JSON, with every repetition's numbers, to FILE (default: bench-results.json in the
// build folder, beside bin/, so that results never land in the source tree).
// --quick runs each benchmark briefly, to show that all still build and work; its figures are
// printed but mean little. --curve-sessions sets the cost curve's points (numbers of sessions), for
// a machine whose open-file limit is too low for the largest. The exit status is 1 when a benchmark
// failed, never because of a ratio.

#include "BenchScale.h"
#include "Benchmarks.h"
#include "FigureTable.h"
#include "MachineNotes.h"
#include "ResultCollector.h"

#include "com/ComponentRegistry.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The idle-session benchmark and the cost curve hold thousands of connections.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// "1000,10000,50000" as numbers; none unless every one is a whole number above 0.
std::optional<std::vector<int>> sessionCounts(const std::string& text)
{
    std::vector<int> counts;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        int count = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), count);
        if (error != std::errc() || end != item.data() + item.size() || count < 1)
            return std::nullopt;
        counts.push_back(count);
    }
    if (counts.empty())
        return std::nullopt;
    return counts;
}

nlohmann::json measurementsJson(const std::map<std::string, yelk::bench::Measurement>& results)
{
    nlohmann::json benchmarks = nlohmann::json::object();
    for (const auto& [name, measurement] : results) {
        nlohmann::json entry{{"secondsPerIteration", measurement.secondsPerIteration},
                             {"counters", measurement.counters}};
        if (measurement.failed())
            entry["error"] = measurement.error;
        benchmarks[name] = std::move(entry);
    }
    return benchmarks;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace yelk::bench;

    bool quick = false;
    std::string out = YELK_BENCH_RESULTS_PATH;
    std::optional<std::vector<int>> curveSessions;
    // Repetitions run interleaved at random, so that drift on a shared machine spreads over figure
    // and baseline alike; given later on the command line, the option can still turn that off.
    std::vector<char*> arguments{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--curve-sessions") == 0 && i + 1 < argc) {
            curveSessions = sessionCounts(argv[++i]);
            if (!curveSessions) {
                std::cerr << "--curve-sessions takes whole numbers above 0, separated by commas\n";
                return 2;
            }
        } else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 2;

    raiseDescriptorLimit();
    // Whole console processes are timed offscreen: a virtual X display starts unevenly.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    yelk::com::ComponentRegistry::instance().setSearchDirectories(yelk::com::defaultComponentDirectories());

    BenchScale scale = quick ? BenchScale::small() : BenchScale::full();
    if (curveSessions)
        scale.curveSessions = *curveSessions;
    registerWindowBenchmarks(scale);
    registerLocalBenchmarks(scale);
    registerNetworkBenchmarks(scale);
    registerServerBenchmarks(scale);

    ResultCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const FigureTable table(benchmarkFigures(scale), collector.results());
    const CurveTable curve(scale, collector.results());
    std::cout << '\n' << (quick ? "Quick run: too short to judge; the ratios are not checked.\n" : "");
    table.print(std::cout);
    curve.print(std::cout);
    if (const auto note = memoryMonitorNote())
        std::cout << '\n' << *note << '\n';
    std::ofstream(out) << nlohmann::json{{"quick", quick},
                                         {"figures", table.toJson()},
                                         {"curve", curve.toJson()},
                                         {"benchmarks", measurementsJson(collector.results())}}
                              .dump(2)
                       << '\n';
    std::cout << "Written to " << out << '\n';

    for (const auto& [name, measurement] : collector.results()) {
        if (measurement.failed())
            return 1;
    }
    return 0;
}
