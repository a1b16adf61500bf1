/*
 * Records one request time in a fresh Metrics, renders the page and reads the histogram back out
 * of the text. It checks the buckets, the count and the sum of the type that was served, and that
 * other types stayed at zero.
 */
#include "server/network/Metrics.h"

#include "protocol/Request.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace yelk::server {
namespace {

using namespace std::chrono_literals;
using yelk::test::PrintTo;

// One request time and the first bucket that holds it: a bucket holds the times up to its bound,
// that bound included.
struct BucketCase
{
    std::string name;
    std::chrono::steady_clock::duration took;
    std::string firstBucket; // its le
};

class RequestTimeBucketTest : public testing::TestWithParam<BucketCase>
{
};

TEST_P(RequestTimeBucketTest, FallsInTheFirstBucketThatHoldsIt)
{
    const BucketCase& c = GetParam();
    Metrics metrics;
    metrics.requestServed(protocol::requestKind<protocol::Read>, c.took);
    const std::string text = metrics.render({});

    // The pattern takes the newline before a line but not the one after it, so that one is left to
    // start the next match and adjacent lines are all found.
    static const std::regex bucket(
        R"re(\nyelk_lockserver_request_duration_seconds_bucket\{type="read",le="([^"]+)"\} (\d+))re");
    bool reached = false;
    int buckets = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), bucket); match != std::sregex_iterator();
         ++match, ++buckets) {
        // Buckets are cumulative, so once the expected one is reached the flag stays set. For 1.5
        // ms the bucket 0.001 shows 0, and 0.0025 and those after it show 1.
        reached = reached || (*match)[1] == c.firstBucket;
        EXPECT_EQ((*match)[2], reached ? "1" : "0") << "le=" << (*match)[1];
    }
    EXPECT_TRUE(reached) << text;
    // Nine finite bounds and +Inf.
    EXPECT_EQ(buckets, 10) << text;
    EXPECT_NE(text.find("\nyelk_lockserver_request_duration_seconds_count{type=\"read\"} 1\n"),
              std::string::npos);
    const std::string sum = "\nyelk_lockserver_request_duration_seconds_sum{type=\"read\"} ";
    const auto at = text.find(sum);
    ASSERT_NE(at, std::string::npos) << text;
    // The number is followed by the rest of the page; stod stops at the end of its line.
    EXPECT_DOUBLE_EQ(std::stod(text.substr(at + sum.size())), std::chrono::duration<double>(c.took).count());
    // The other types saw nothing.
    EXPECT_NE(text.find("\nyelk_lockserver_request_duration_seconds_count{type=\"write\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nyelk_lockserver_request_duration_seconds_bucket{type=\"other\",le=\"+Inf\"} 0\n"),
              std::string::npos);
}

// The pairs one nanosecond apart pin down that a bound belongs to its own bucket: 50 ms falls in
// 0.05, and 50 ms and 1 ns is left to +Inf.
INSTANTIATE_TEST_SUITE_P(Times, RequestTimeBucketTest,
                         testing::Values(BucketCase{"None", 0ns, "0.0001"},
                                         BucketCase{"AtTheFirstBound", 100us, "0.0001"},
                                         BucketCase{"JustPastTheFirstBound", 100us + 1ns, "0.00025"},
                                         BucketCase{"AMillisecondAndAHalf", 1500us, "0.0025"},
                                         BucketCase{"AtTheLastBound", 50ms, "0.05"},
                                         BucketCase{"PastEveryBound", 50ms + 1ns, "+Inf"},
                                         BucketCase{"Seconds", 3s, "+Inf"}),
                         [](const testing::TestParamInfo<BucketCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::server
