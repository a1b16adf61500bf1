#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace yelk::bench {

// The lock server's own request times of one request type: its histogram as the server's metrics
// page shows it (yelk_lockserver_request_duration_seconds), so that a benchmark tells the server's
// share of a round trip from the client's and the network's.
class ServerHistogram
{
public:
    // Fetches the metrics from the server's loopback metrics port; throws when they cannot be had
    // or show no histogram of type.
    static ServerHistogram fetch(std::uint16_t metricsPort, std::string_view type);
    // The histogram of type in the text of a metrics page; throws when it shows none.
    static ServerHistogram parse(std::string_view metrics, std::string_view type);

    // The requests counted since earlier, a fetch of the same server's.
    ServerHistogram since(const ServerHistogram& earlier) const;
    double count() const { return m_buckets.empty() ? 0 : m_buckets.back().count; }
    // The time, in seconds, within which fraction of the requests were served, interpolated linearly
    // within its bucket as Prometheus's histogram_quantile does; beyond the highest finite bound,
    // that bound. Throws when there are no requests.
    double percentile(double fraction) const;

private:
    struct Bucket
    {
        double bound = 0; // le, in seconds; infinity for +Inf
        double count = 0; // requests within it, those of the buckets below included
    };
    std::vector<Bucket> m_buckets;
};

} // namespace yelk::bench
