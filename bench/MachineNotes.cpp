#include "MachineNotes.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace yelk::bench {

namespace {

std::string firstWord(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

} // namespace

std::optional<std::string> memoryMonitorNote()
{
    std::error_code ignored;
    for (const auto& monitor :
         std::filesystem::directory_iterator("/sys/kernel/mm/damon/admin/kdamonds", ignored)) {
        if (firstWord(monitor.path() / "state") != "on")
            continue;
        const std::string sample =
            firstWord(monitor.path() / "contexts/0/monitoring_attrs/intervals/sample_us");
        long long microseconds = 0;
        const bool known =
            std::from_chars(sample.data(), sample.data() + sample.size(), microseconds).ec == std::errc();
        return "This machine runs DAMON's memory monitor (kdamond " + monitor.path().filename().string() +
               (known ? ", sampling every " + std::to_string(microseconds / 1000) + " ms" : "") +
               "): its samples can hold processes up for milliseconds, and the paced reads' 99th "
               "percentiles and the client's lateness then show it (docs/benchmarks.md).";
    }
    return std::nullopt;
}

} // namespace yelk::bench
