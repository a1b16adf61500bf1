// How the classic component answers the dispatch interface itself: unknown members, argument
// counts and types, the variant types it returns, and its emblem.
#include "ClassicComponentFixture.h"
#include "NamedCase.h"

#include "convert/WideText.h"

#include <gmock/gmock.h>

#include <vector>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using com::InvokeKind;
using com::Variant;
using testing::HasSubstr;

struct DispatchCase
{
    std::string name;
    com::DispatchId id;
    InvokeKind kind;
    std::vector<Variant> args;
    com::ResultCode code;
    std::string description;
};

class ClassicDispatchTest : public ClassicComponentTest, public testing::WithParamInterface<DispatchCase>
{
};

TEST_P(ClassicDispatchTest, RejectsWithCodeAndDescription)
{
    const auto& c = GetParam();
    Variant result = std::int32_t{1};
    com::FailureInfo failure;
    EXPECT_EQ(yelk().invoke(c.id, c.kind, c.args.data(), c.args.size(), &result, &failure), c.code);
    EXPECT_THAT(convert::toUtf8(failure.description), HasSubstr(c.description));
    EXPECT_TRUE(result.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ClassicDispatchTest,
    testing::Values(DispatchCase{"UnknownNumber",
                                 99,
                                 InvokeKind::PropertyGet,
                                 {},
                                 com::result::memberNotFound,
                                 "has no member with dispatch number 99"},
                    DispatchCase{"UnusedNumberBetweenMethods",
                                 28,
                                 InvokeKind::Method,
                                 {},
                                 com::result::memberNotFound,
                                 "dispatch number 28"},
                    DispatchCase{"WriteReadOnlyProperty",
                                 id::SerialNumber,
                                 InvokeKind::PropertyPut,
                                 {u"X"},
                                 com::result::memberNotFound,
                                 "SerialNumber cannot be written"},
                    DispatchCase{"ReadActionProperty",
                                 id::Initialize,
                                 InvokeKind::PropertyGet,
                                 {},
                                 com::result::memberNotFound,
                                 "Initialize cannot be read"},
                    DispatchCase{"PropertyCalledAsMethod",
                                 id::Counter,
                                 InvokeKind::Method,
                                 {},
                                 com::result::memberNotFound,
                                 "Counter is a property, not a method"},
                    DispatchCase{"MissingArgument",
                                 id::FirstHID,
                                 InvokeKind::Method,
                                 {},
                                 com::result::badParameterCount,
                                 "FirstHID takes 1 argument, not 0"},
                    DispatchCase{"ExtraArgument",
                                 id::NextHID,
                                 InvokeKind::Method,
                                 {std::int32_t{1}},
                                 com::result::badParameterCount,
                                 "NextHID takes 0 arguments, not 1"},
                    DispatchCase{"TextForNumber",
                                 id::Counter,
                                 InvokeKind::PropertyPut,
                                 {u"5"},
                                 com::result::typeMismatch,
                                 "The value written to Counter must be a signed 32-bit integer, not a text"},
                    DispatchCase{"NumberForText",
                                 id::UserPassWord,
                                 InvokeKind::PropertyPut,
                                 {std::int32_t{5}},
                                 com::result::typeMismatch,
                                 "must be a text, not a 32-bit integer"},
                    DispatchCase{"NullForFlag",
                                 id::ShowYelkInfo,
                                 InvokeKind::PropertyPut,
                                 {Variant::null()},
                                 com::result::typeMismatch,
                                 "must be a boolean, not null"}),
    [](const auto& info) { return info.param.name; });

// The variant type of every value the console reads, with the read/write key on an HID lock.
struct ResultTypeCase
{
    std::string name;
    com::DispatchId id;
    InvokeKind kind;
    std::vector<Variant> args;
    Variant::Type type;
};

class ClassicResultTypeTest : public ClassicComponentTest, public testing::WithParamInterface<ResultTypeCase>
{
};

TEST_P(ClassicResultTypeTest, MatchesTheInterface)
{
    const auto& c = GetParam();
    com::callMethod(yelk(), id::FirstHID, {readWriteKey});
    Variant result;
    ASSERT_EQ(yelk().invoke(c.id, c.kind, c.args.data(), c.args.size(), &result, nullptr), com::result::ok);
    EXPECT_EQ(result.type(), c.type);
}

using Type = Variant::Type;
constexpr auto get = InvokeKind::PropertyGet;
constexpr auto method = InvokeKind::Method;

INSTANTIATE_TEST_SUITE_P(
    Values, ClassicResultTypeTest,
    testing::Values(
        ResultTypeCase{"YelkErrCode", id::YelkErrCode, get, {}, Type::SmallInt},
        ResultTypeCase{"SerialNumber", id::SerialNumber, get, {}, Type::Text},
        ResultTypeCase{"SpecialID", id::SpecialID, get, {}, Type::Text},
        ResultTypeCase{"DataPartition", id::DataPartition, get, {}, Type::Text},
        ResultTypeCase{"Counter", id::Counter, get, {}, Type::Integer},
        ResultTypeCase{"Timer", id::Timer, get, {}, Type::Integer},
        ResultTypeCase{"NTUserMax", id::NTUserMax, get, {}, Type::Integer},
        ResultTypeCase{"NTUser", id::NTUser, get, {}, Type::Integer},
        ResultTypeCase{"GetHIDData", id::GetHIDData, method, {std::int16_t{0}, std::int16_t{3}}, Type::Text},
        ResultTypeCase{"GetHIDSerialNumber", id::GetHIDSerialNumber, method, {}, Type::Text},
        ResultTypeCase{"GetHIDSpecialID", id::GetHIDSpecialID, method, {}, Type::Text},
        ResultTypeCase{"GetHIDNTUserMax", id::GetHIDNTUserMax, method, {}, Type::Integer},
        ResultTypeCase{"GetHIDNTUser", id::GetHIDNTUser, method, {}, Type::Integer},
        ResultTypeCase{"GetHIDCounter", id::GetHIDCounter, method, {}, Type::Integer},
        ResultTypeCase{"GetHIDTimer", id::GetHIDTimer, method, {}, Type::Integer},
        ResultTypeCase{"SetHIDCounter", id::SetHIDCounter, method, {std::int32_t{1}}, Type::Empty},
        ResultTypeCase{"NextHID", id::NextHID, method, {}, Type::Empty}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClassicComponentTest, DrawsItsEmblemWithinTheRectangle)
{
    const auto emblem = drawable();
    ASSERT_TRUE(emblem);
    constexpr int width = 60;
    constexpr int height = 50;
    constexpr int rowLength = width + 4;
    constexpr std::uint32_t padding = 0x12345678;
    std::vector<std::uint32_t> pixels(rowLength * height, padding);
    for (int y = 0; y < height; ++y)
        std::fill_n(pixels.begin() + y * rowLength, width, 0u);

    ASSERT_EQ(emblem->draw({pixels.data(), width, height, rowLength * 4}), com::result::ok);
    for (int y = 0; y < height; ++y)
        for (int x = width; x < rowLength; ++x)
            ASSERT_EQ(pixels[y * rowLength + x], padding) << "row " << y;
    const auto alpha = [&](int x, int y) { return pixels[y * rowLength + x] >> 24; };
    EXPECT_EQ(alpha(width / 2, height / 2), 0xFFu);
    EXPECT_LT(alpha(0, 0), 0xFFu); // the tile's rounded corner

    EXPECT_EQ(emblem->draw({nullptr, width, height, rowLength * 4}), com::result::pointer);
    EXPECT_EQ(emblem->draw({pixels.data(), width, height, width}), com::result::invalidArgument);
}

} // namespace
} // namespace yelk::test
