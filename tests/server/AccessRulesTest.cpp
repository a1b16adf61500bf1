#include "server/service/AccessRules.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using Clock = AccessRules::Clock;

struct RuleCase
{
    std::string name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string address;
    std::string refusal; // a part of the reason; empty: served
};

class AccessRuleTest : public testing::TestWithParam<RuleCase>
{
};

TEST_P(AccessRuleTest, ServesOrRefusesTheAddress)
{
    const RuleCase& rule = GetParam();
    AccessRules rules(rule.allow, rule.deny);
    const auto refusal = rules.refusal(asio::ip::make_address(rule.address), Clock::now());
    if (rule.refusal.empty())
        EXPECT_FALSE(refusal) << *refusal;
    else
        EXPECT_NE(refusal.value_or("").find(rule.refusal), std::string::npos) << refusal.value_or("served");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AccessRuleTest,
    testing::Values(
        RuleCase{"NoRulesServeEveryone", {}, {}, "203.0.113.9", ""},
        RuleCase{"DeniedNetwork", {}, {"192.0.2.0/24"}, "192.0.2.200", "deny list (192.0.2.0/24)"},
        RuleCase{"JustOutsideTheDeniedNetwork", {}, {"192.0.2.0/25"}, "192.0.2.128", ""},
        RuleCase{"DeniedSingleAddress", {}, {"192.0.2.7"}, "192.0.2.7", "deny list"},
        RuleCase{"AllowedNetwork", {"10.0.0.0/8"}, {}, "10.20.30.40", ""},
        RuleCase{"NotOnTheAllowList", {"10.0.0.0/8"}, {}, "11.0.0.1", "not on the allow list"},
        RuleCase{"DenyWinsOverAllow", {"10.0.0.0/8"}, {"10.1.0.0/16"}, "10.1.2.3", "deny list"},
        RuleCase{"IPv6Network", {"2001:db8::/32"}, {}, "2001:db8:5::1", ""},
        RuleCase{"IPv6OutsideTheNetwork", {"2001:db8::/32"}, {}, "2001:db9::1", "allow list"},
        RuleCase{"IPv4RuleMatchesAMappedClient", {}, {"192.0.2.0/24"}, "::ffff:192.0.2.1", "deny list"},
        RuleCase{"IPv4RuleDoesNotMatchIPv6", {}, {"0.0.0.0/0"}, "::1", ""},
        RuleCase{"HostBitsInARuleAreIgnored", {}, {"192.0.2.77/24"}, "192.0.2.1", "deny list"}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

struct BadRuleCase
{
    std::string name;
    std::string rule;
};

class BadRuleTest : public testing::TestWithParam<BadRuleCase>
{
};

TEST_P(BadRuleTest, IsRefusedWithItsText)
{
    const std::string& rule = GetParam().rule;
    try {
        AccessRules rules({}, {rule});
        FAIL() << "accepted " << rule;
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("\"" + rule + "\""), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, BadRuleTest,
                         testing::Values(BadRuleCase{"IPv4PrefixTooLong", "192.0.2.0/33"},
                                         BadRuleCase{"IPv6PrefixTooLong", "2001:db8::/129"},
                                         BadRuleCase{"EmptyPrefix", "192.0.2.0/"},
                                         BadRuleCase{"PrefixNotANumber", "192.0.2.0/x"},
                                         BadRuleCase{"HostName", "host.example"}, BadRuleCase{"Empty", ""}),
                         [](const testing::TestParamInfo<BadRuleCase>& info) { return info.param.name; });

TEST(AccessRulesBlock, RefusesTheAddressUntilTheBlockEnds)
{
    AccessRules rules({}, {});
    const auto now = Clock::now();
    const auto address = asio::ip::make_address("192.0.2.14");
    rules.block(address, now + 60s);
    EXPECT_NE(rules.refusal(address, now + 1s).value_or("").find("blocked"), std::string::npos);
    EXPECT_FALSE(rules.refusal(asio::ip::make_address("192.0.2.15"), now + 1s));
    EXPECT_EQ(rules.blocks(now + 1s).size(), 1U);
    EXPECT_FALSE(rules.refusal(address, now + 61s));
    EXPECT_TRUE(rules.blocks(now + 61s).empty());
}

} // namespace
} // namespace yelk::server
