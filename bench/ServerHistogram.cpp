/*
 * Reads one request type's cumulative bucket counts from the text of the lock server's metrics
 * page and computes percentiles from them. A caller fetches before and after a load, subtracts the
 * first from the second, and takes the percentile of the difference, so that earlier requests do
 * not count. The arithmetic relies on buckets in rising order of bound with +Inf last, where the
 * total stands.
 */
#include "ServerHistogram.h"

#include "RawHttp.h"
#include "ServerProcess.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace yelk::bench {

namespace {

constexpr std::string_view bucketSeries = "yelk_lockserver_request_duration_seconds_bucket{type=\"";

double number(std::string_view text)
{
    if (text == "+Inf")
        return std::numeric_limits<double>::infinity();
    // stod stops quietly at the first character it cannot use: "12ab" would give 12 with used at 2
    // of 4, hence the comparison of lengths.
    std::size_t used = 0;
    const double value = std::stod(std::string(text), &used);
    if (used != text.size())
        throw std::runtime_error("not a number in the metrics: " + std::string(text));
    return value;
}

} // namespace

ServerHistogram ServerHistogram::fetch(std::uint16_t metricsPort, std::string_view type)
{
    const std::string answer = test::httpGet(metricsPort, "/metrics");
    if (test::httpStatus(answer) != 200)
        throw std::runtime_error("the lock server's metrics did not answer: " + answer.substr(0, 200));
    return parse(answer, type);
}

ServerHistogram ServerHistogram::parse(std::string_view metrics, std::string_view type)
{
    // yelk_lockserver_request_duration_seconds_bucket{type="read",le="0.0001"} 12
    const std::string prefix = std::string(bucketSeries) + std::string(type) + "\",le=\"";
    ServerHistogram histogram;
    for (std::size_t at = metrics.find(prefix); at != std::string_view::npos; at = metrics.find(prefix, at)) {
        // Only a match at the start of a line is a sample. Stepping one character on keeps find
        // from returning the same match forever.
        if (at > 0 && metrics[at - 1] != '\n') {
            ++at;
            continue;
        }
        const std::size_t bound = at + prefix.size();
        const std::size_t boundEnd = metrics.find("\"} ", bound);
        const std::size_t lineEnd = metrics.find('\n', bound);
        // A boundEnd past lineEnd belongs to a later line. The last line needs its newline too.
        if (boundEnd == std::string_view::npos || lineEnd == std::string_view::npos || boundEnd > lineEnd)
            throw std::runtime_error("a bucket line the benchmark cannot read in the metrics");
        histogram.m_buckets.push_back({number(metrics.substr(bound, boundEnd - bound)),
                                       number(metrics.substr(boundEnd + 3, lineEnd - boundEnd - 3))});
        // The search resumes at the newline itself, so a match right after it passes the
        // line-start test.
        at = lineEnd;
    }
    // count() takes the last bucket for the total, which holds only if that bucket is +Inf.
    if (histogram.m_buckets.empty() || !std::isinf(histogram.m_buckets.back().bound))
        throw std::runtime_error("the lock server's metrics show no request times of \"" + std::string(type) +
                                 "\"");
    return histogram;
}

ServerHistogram ServerHistogram::since(const ServerHistogram& earlier) const
{
    if (earlier.m_buckets.size() != m_buckets.size())
        throw std::runtime_error("the two request-time histograms have different buckets");
    // Buckets are paired by position. The difference of two cumulative counts is cumulative again,
    // so percentile works on the result unchanged.
    ServerHistogram difference = *this;
    for (std::size_t bucket = 0; bucket < m_buckets.size(); ++bucket)
        difference.m_buckets[bucket].count -= earlier.m_buckets[bucket].count;
    return difference;
}

double ServerHistogram::percentile(double fraction) const
{
    if (count() <= 0)
        throw std::runtime_error("no requests to take a percentile of in the server's metrics");
    const double rank = fraction * count();
    double lower = 0;
    double below = 0;
    // With counts 2 up to 0.1 s, 6 up to 0.2 s and 6 in all, the median's rank is 3: the second
    // bucket holds it, and the result is 0.1 + 0.1 * (3 - 2) / (6 - 2) = 0.125 s.
    for (const Bucket& bucket : m_buckets) {
        if (bucket.count >= rank) {
            if (std::isinf(bucket.bound))
                return lower;
            return lower + (bucket.bound - lower) * (rank - below) / (bucket.count - below);
        }
        lower = bucket.bound;
        below = bucket.count;
    }
    return lower;
}

} // namespace yelk::bench
