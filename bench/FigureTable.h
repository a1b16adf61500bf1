#pragma once

#include "BenchScale.h"
#include "ResultCollector.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace yelk::bench {

// A number taken from one benchmark's measurement, in the unit the table shows it in.
struct Quantity
{
    enum class Kind
    {
        TimePerItem,    // the time of one iteration, or of one of its items (requests) when it counts them
        ItemsPerSecond, // items (requests) completed per second
        Counter,        // a counter the benchmark reported
        CounterPerItem, // the same, divided by the items (requests) of an iteration
    };
    std::string benchmark;
    Kind kind = Kind::TimePerItem;
    std::string counter{};
    std::string unit{};
    double scale = 1; // from seconds, items per second or the counter's own unit to the unit shown
};

struct Goal
{
    enum class Kind
    {
        RatioAtMost,
        RatioAtLeast,
        ValueAtMost,
        Report, // shown, not judged
    };
    Kind kind = Kind::Report;
    double limit = 0;
};

// A figure of the benchmark table and the baseline, measured in the same run, it is held against.
struct Figure
{
    std::string title;
    Quantity value;
    std::optional<Quantity> baseline;
    std::string baselineDescription;
    Goal goal;
};

// Every figure, at the run's scale.
std::vector<Figure> benchmarkFigures(const BenchScale& scale);

// The figures with their values from a run: printed as a table, written as JSON.
class FigureTable
{
public:
    struct Row
    {
        Figure figure;
        std::optional<double> value;
        std::optional<double> baseline;
        std::optional<double> ratio;
        std::optional<bool> holds; // none for a figure only reported, or not measured
        std::string missing;       // why there is no value
    };

    FigureTable(std::vector<Figure> figures, const std::map<std::string, Measurement>& results);

    const std::vector<Row>& rows() const { return m_rows; }
    void print(std::ostream& out) const;
    nlohmann::json toJson() const;

private:
    std::vector<Row> m_rows;
};

// The cost curve: at each number of seated sessions, the server's memory per idle session and the
// read latency while every session reads now and then, each point judged by the goals of the
// largest.
class CurveTable
{
public:
    static constexpr double kibPerSessionGoal = 16;
    static constexpr double readP99Goal = 5; // ms

    struct Point
    {
        int sessions = 0;
        std::optional<double> bytesPerSession; // in KiB
        std::optional<double> readP50;         // these three in ms
        std::optional<double> readP99;
        std::optional<double> clientLateP99;
        std::optional<double> loginSeconds; // setting the sessions up
        std::optional<bool> holds;
        std::string missing;
    };

    CurveTable(const BenchScale& scale, const std::map<std::string, Measurement>& results);

    const std::vector<Point>& points() const { return m_points; }
    void print(std::ostream& out) const;
    nlohmann::json toJson() const;

private:
    std::string m_title;
    std::vector<Point> m_points;
};

} // namespace yelk::bench
