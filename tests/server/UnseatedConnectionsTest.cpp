/*
 * Exercises how connections without a seat are counted and limited. UnseatedConnections takes two
 * limits, a cap for each address group and a bound over all groups, and each admit() answers with
 * a verdict and, at the bound, possibly the number of a connection to displace. Most tests
 * neutralise one limit to watch the other: a bound of a million for the cap, a cap of zero for the
 * bound. Connections are known by caller-chosen numbers, which leave() and rejoin() use later. The
 * last tests check the free functions that compute the bound and name a group.
 */
#include "server/network/UnseatedConnections.h"

#include "server/service/AddressGroup.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using Admission = UnseatedConnections::Verdict;
using Verdict = UnseatedConnections::Verdict;

// Without the overall bound in the way.
constexpr std::uint32_t unbounded = 1'000'000;

// Takes numeric addresses, with no name lookup; malformed text throws, so a typo in a case fails
// its test.
asio::ip::address address(const char* text)
{
    return asio::ip::make_address(text);
}

struct GroupCase
{
    // Becomes part of the GoogleTest test name, so it must be unique within the suite and hold
    // just letters, digits or underscores.
    std::string name;
    std::string first;
    std::string second;
    bool sameGroup;
};

class AddressGroupTest : public testing::TestWithParam<GroupCase>
{
};

// Two connections from the first address fill a cap of 2. The third, from the second address,
// therefore reveals the grouping: refused if it shares the count, admitted if it starts its own.
TEST_P(AddressGroupTest, AddressesOfOneGroupShareTheCap)
{
    const GroupCase& c = GetParam();
    UnseatedConnections unseated(2, unbounded);
    ASSERT_EQ(unseated.admit(address(c.first.c_str()), 1).verdict, Admission::Admitted);
    ASSERT_EQ(unseated.admit(address(c.first.c_str()), 2).verdict, Admission::Admitted);
    EXPECT_EQ(unseated.admit(address(c.second.c_str()), 3).verdict,
              c.sameGroup ? Admission::FirstRefused : Admission::Admitted);
}

// IPv6 addresses group by their first 64 bits: 2001:db8:1:2::1 and
// 2001:db8:1:2:ffff:ffff:ffff:ffff share 2001:db8:1:2, while 2001:db8:1:3::1 differs in the fourth
// block. IPv4 addresses count singly, also when written in mapped IPv6 form.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressGroupTest,
    testing::Values(GroupCase{"SameIPv4Address", "192.0.2.7", "192.0.2.7", true},
                    GroupCase{"NeighbouringIPv4Addresses", "192.0.2.7", "192.0.2.8", false},
                    GroupCase{"MappedIPv4IsIPv4", "::ffff:192.0.2.7", "192.0.2.7", true},
                    GroupCase{"OneIPv6Slash64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
                    GroupCase{"NeighbouringIPv6Slash64s", "2001:db8:1:2::1", "2001:db8:1:3::1", false}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST(UnseatedConnections, RefusalIsWorthALogLineOnlyOnceUntilTheAddressIsBelowItsCap)
{
    const auto client = address("192.0.2.7");
    UnseatedConnections unseated(2, unbounded);
    EXPECT_EQ(unseated.admit(client, 1).verdict, Admission::Admitted);
    EXPECT_EQ(unseated.admit(client, 2).verdict, Admission::Admitted);
    EXPECT_EQ(unseated.admit(client, 3).verdict, Admission::FirstRefused);
    EXPECT_EQ(unseated.admit(client, 4).verdict, Admission::Refused);

    // Drops the count from 2 to 1, below the cap, which rearms FirstRefused for the next time the
    // cap is hit.
    unseated.leave(1); // one logs in
    EXPECT_EQ(unseated.admit(client, 5).verdict, Admission::Admitted);
    EXPECT_EQ(unseated.admit(client, 6).verdict, Admission::FirstRefused);

    // rejoin() is not held to the cap: 2, 5 and 1 are now counted against a cap of 2. Leaving 2
    // brings the count to exactly 2, still not below the cap, so the next refusal stays a plain
    // Refused.
    unseated.rejoin(client, 1); // the seated one loses its seat: three without one now
    unseated.leave(2);
    EXPECT_EQ(unseated.admit(client, 7).verdict, Admission::Refused)
        << "never below the cap, so no new log line";
    unseated.leave(5);
    unseated.leave(1);
    EXPECT_EQ(unseated.admit(client, 8).verdict, Admission::Admitted);
}

TEST(UnseatedConnections, CapZeroAdmitsEveryone)
{
    UnseatedConnections unseated(0, unbounded);
    for (std::uint64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(unseated.admit(address("192.0.2.7"), i).verdict, Admission::Admitted);
}

// A server whose bound is full: who is admitted, and which connection goes to make room.
struct DisplacementCase
{
    std::string name;
    // Connections already held, in the order they came: their address and number.
    std::vector<std::pair<std::string, std::uint64_t>> held;
    std::string newcomer;
    Verdict verdict;
    // Number of the held connection that gives way; empty when the newcomer is refused.
    std::optional<std::uint64_t> displaced;
};

class DisplacementTest : public testing::TestWithParam<DisplacementCase>
{
};

TEST_P(DisplacementTest, OldestOfTheBusiestAddressMakesRoom)
{
    const DisplacementCase& c = GetParam();
    // The bound equals the number held, so the setup fills it exactly and the next admit() must
    // displace or refuse. Cap zero keeps the per-address limit out of the result.
    UnseatedConnections unseated(0, static_cast<std::uint32_t>(c.held.size()));
    for (const auto& [from, number] : c.held)
        ASSERT_EQ(unseated.admit(address(from.c_str()), number).verdict, Verdict::Admitted);

    const auto admission = unseated.admit(address(c.newcomer.c_str()), 100);

    EXPECT_EQ(admission.verdict, c.verdict);
    EXPECT_EQ(admission.displaced, c.displaced);
    // Set on the first admit() to meet the full bound, whether it ends in a displacement or in
    // Full.
    EXPECT_TRUE(admission.firstAtBound);
    EXPECT_EQ(unseated.size(), c.held.size()) << "the bound holds";
}

// A newcomer displaces when its address holds at least two fewer than the busiest. With 1 against
// 3, the swap gives 2 and 2, so it is admitted; with 1 against 2, it would merely turn the counts
// round, so the verdict is Full.
INSTANTIATE_TEST_SUITE_P(
    Bound, DisplacementTest,
    testing::Values(DisplacementCase{"NewAddressTakesTheOldestOfTheBusiest",
                                     {{"192.0.2.1", 1}, {"192.0.2.2", 2}, {"192.0.2.2", 3}, {"192.0.2.2", 4}},
                                     "192.0.2.9",
                                     Verdict::Admitted,
                                     2},
                    DisplacementCase{"AddressWithFewTakesFromTheBusiest",
                                     {{"192.0.2.2", 1}, {"192.0.2.1", 2}, {"192.0.2.1", 3}, {"192.0.2.1", 4}},
                                     "192.0.2.2",
                                     Verdict::Admitted,
                                     2},
                    DisplacementCase{"TheBusiestIsRefused",
                                     {{"192.0.2.1", 1}, {"192.0.2.2", 2}, {"192.0.2.2", 3}},
                                     "192.0.2.2",
                                     Verdict::Full,
                                     std::nullopt},
                    DisplacementCase{"OneBehindTheBusiestIsRefused",
                                     {{"192.0.2.1", 1}, {"192.0.2.2", 2}, {"192.0.2.2", 3}},
                                     "192.0.2.1",
                                     Verdict::Full,
                                     std::nullopt},
                    DisplacementCase{"EvenShareIsKept",
                                     {{"192.0.2.1", 1}, {"192.0.2.2", 2}},
                                     "192.0.2.1",
                                     Verdict::Full,
                                     std::nullopt},
                    DisplacementCase{"OneIPv6Slash64IsOneAddress",
                                     {{"2001:db8:1:2::1", 1}, {"2001:db8:1:2::2", 2}, {"2001:db8:1:2::3", 3}},
                                     "2001:db8:1:3::1",
                                     Verdict::Admitted,
                                     1}),
    [](const testing::TestParamInfo<DisplacementCase>& info) { return info.param.name; });

TEST(UnseatedConnections, FloodOfManyAddressesSharesTheBoundAndLetsANewcomerIn)
{
    // Each host opens 50, so the cap of 256 is never reached and the bound of 100 decides. Two
    // hosts fill it; later ones get in by displacing.
    UnseatedConnections unseated(256, 100);
    std::uint64_t next = 1;
    std::size_t displaced = 0;
    // Each address opens its connections in a burst, one after the other.
    for (int host = 1; host <= 9; ++host) {
        for (int each = 0; each < 50; ++each) {
            const auto admission =
                unseated.admit(address(("127.0.0." + std::to_string(host)).c_str()), next++);
            displaced += admission.displaced ? 1 : 0;
        }
    }
    EXPECT_EQ(unseated.size(), 100U);
    EXPECT_GT(displaced, 0U);

    // Nine hosts share 100 places, so the busiest holds at least 12 and an address with none can
    // displace one.
    const auto console = unseated.admit(address("127.0.0.200"), next++);
    EXPECT_EQ(console.verdict, Verdict::Admitted);
    EXPECT_TRUE(console.displaced.has_value());
    EXPECT_FALSE(console.firstAtBound) << "the bound's first displacement was logged already";
}

TEST(UnseatedConnections, DisplacedConnectionIsNoLongerCounted)
{
    UnseatedConnections unseated(0, 2);
    unseated.admit(address("192.0.2.1"), 1);
    unseated.admit(address("192.0.2.1"), 2);
    ASSERT_EQ(unseated.admit(address("192.0.2.9"), 3).displaced, 1U);

    // admit() already dropped number 1 when displacing it, so this late leave() must change
    // nothing; counting it twice would free a place that is taken.
    unseated.leave(1); // the displaced one closes: already gone
    EXPECT_EQ(unseated.size(), 2U);
    unseated.leave(2);
    EXPECT_EQ(unseated.admit(address("192.0.2.9"), 4).verdict, Verdict::Admitted);
    EXPECT_EQ(unseated.admit(address("192.0.2.9"), 5).verdict, Verdict::Full);
}

struct BoundCase
{
    std::string name;
    std::uint64_t descriptors;
    std::uint64_t seats;
    std::uint32_t bound;
};

class BoundTest : public testing::TestWithParam<BoundCase>
{
};

TEST_P(BoundTest, LeavesRoomForSeatedSessionsAndTheServersOwnFiles)
{
    EXPECT_EQ(unseatedBound(GetParam().descriptors, GetParam().seats), GetParam().bound);
}

// The expected values fit 256 descriptors set aside, then the seats, with their share kept between
// a quarter and a half of the rest. For 20,000 that leaves 19,744: 10 seats still reserve 4,936,
// giving 14,808; 8,000 seats reserve 8,000, giving 11,744; 100,000 reserve just 9,872. A limit of
// 100 yields the floor of 8, and 2^40 saturates at the largest 32-bit value.
INSTANTIATE_TEST_SUITE_P(Bound, BoundTest,
                         testing::Values(BoundCase{"FewSeatsKeepAQuarter", 20'000, 10, 14'808},
                                         BoundCase{"ManySeatsKeepTheirs", 20'000, 8'000, 11'744},
                                         BoundCase{"SeatsBeyondHalfKeepHalf", 20'000, 100'000, 9'872},
                                         BoundCase{"SmallLimit", 1'024, 5, 576},
                                         BoundCase{"TinyLimitStillAdmitsSome", 100, 5, 8},
                                         BoundCase{"HugeLimit", std::uint64_t{1} << 40, 0, 4'294'967'295U}),
                         [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

TEST(UnseatedConnections, GroupsAreNamedAsNetworks)
{
    EXPECT_EQ(addressGroup("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(addressGroup("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(addressGroup("192.0.2.7"), "192.0.2.7");
}

} // namespace
} // namespace yelk::server
