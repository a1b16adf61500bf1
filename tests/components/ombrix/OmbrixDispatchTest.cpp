// The component's other faces: the same operations by dispatch number, its interfaces, and its
// emblem.
#include "NamedCase.h"
#include "OmbrixComponentFixture.h"

#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "lockcomp/YelkInterface.h"

#include <gmock/gmock.h>

#include <vector>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using com::InvokeKind;
using com::Variant;
using testing::HasSubstr;
using testing::IsEmpty;
namespace op = lockcomp::ombrixDispatch;

class OmbrixDispatchTest : public OmbrixComponentTest
{
protected:
    com::IDispatchable& dispatch() { return ombrix(); }
    // Returns the member's result and throws com::ComponentCallFailure when the call fails, so a
    // test that expects a refusal must catch it.
    Variant call(com::DispatchId id, std::initializer_list<Variant> args = {})
    {
        return com::callMethod(dispatch(), id, args);
    }
};

// Walks the default locks by number alone, and looks in through the typed interface now and then
// to show that both faces share one open lock and one status.
TEST_F(OmbrixDispatchTest, NumbersReachTheSameOperations)
{
    const Keys keys;
    EXPECT_EQ(call(op::FindFirst, {keys.user, keys.safe1, keys.safe2}), Variant(status::Success));
    EXPECT_EQ(openSerial(), u"OM-300001"); // the typed interface sees the lock dispatch opened
    EXPECT_EQ(call(op::GetData, {std::int32_t{lockcomp::OmbrixDataPartition}}),
              Variant(u"Hello from Ombrix"));
    // Written by number and read back both ways below: 77 through data() and 77 again through
    // GetData.
    EXPECT_EQ(call(op::SetData, {std::int32_t{lockcomp::OmbrixCounter}, std::int32_t{77}}),
              Variant(status::Success));
    EXPECT_EQ(data(lockcomp::OmbrixCounter), Variant(std::int32_t{77}));
    // The kind is passed as a 16-bit integer although GetData takes a 32-bit one, so dispatch must
    // accept the narrower integer.
    EXPECT_EQ(call(op::GetData, {std::int16_t{lockcomp::OmbrixCounter}}), Variant(std::int32_t{77}));
    EXPECT_EQ(call(op::FindNext), Variant(status::Success));
    EXPECT_EQ(call(op::GetData, {std::int32_t{lockcomp::OmbrixSerialNumber}}), Variant(u"OM-300002"));
    // The first find opened OM-300001 and the next one OM-300002. A third step finds nothing more,
    // which is a successful call that returns NoLock, not an exception.
    EXPECT_EQ(call(op::FindNext), Variant(status::NoLock));
    EXPECT_EQ(call(op::GetErrorCode), Variant(status::NoLock));
    EXPECT_EQ(status(), status::NoLock);
}

TEST_F(OmbrixDispatchTest, RefusedWriteFailsAndLeavesItsStatus)
{
    const Keys keys;
    call(op::FindFirst, {keys.user, keys.safe1, keys.safe2});
    // Turns the exception into its text. If nothing is thrown the text is empty and the check on
    // the message below fails.
    const std::string message = [&] {
        try {
            call(op::SetData, {std::int32_t{lockcomp::OmbrixCounter}, u"12"});
        } catch (const com::ComponentCallFailure& failure) {
            return std::string(failure.what());
        }
        return std::string();
    }();
    EXPECT_THAT(message, HasSubstr("the counter takes an integer, not a text"));
    // The status outlives the exception: the failed call must leave InvalidData for a later
    // GetErrorCode.
    EXPECT_EQ(call(op::GetErrorCode), Variant(status::InvalidData));
    // Read through the test's own connection, to prove that the refused text "12" was neither
    // stored nor converted to 12.
    EXPECT_EQ(store().lock(firstOmbrixSlot)->counter, 0);
}

struct DispatchCase
{
    std::string name;
    com::DispatchId id;
    InvokeKind kind;
    std::vector<Variant> args;
    com::ResultCode code;
    std::string description;
};

// Calls invoke directly instead of through call(), because the exact result code, the description
// and the state of the result are all checked.
class OmbrixDispatchRejectTest : public OmbrixDispatchTest, public testing::WithParamInterface<DispatchCase>
{
};

TEST_P(OmbrixDispatchRejectTest, RejectsWithCodeAndDescription)
{
    const auto& c = GetParam();
    // Starts out holding 1, so that the isEmpty check below proves invoke cleared it. An empty
    // start would pass even if a failed call left the result untouched.
    Variant result = std::int32_t{1};
    com::FailureInfo failure;
    EXPECT_EQ(dispatch().invoke(c.id, c.kind, c.args.data(), c.args.size(), &result, &failure), c.code);
    EXPECT_THAT(convert::toUtf8(failure.description), HasSubstr(c.description));
    EXPECT_TRUE(result.isEmpty());
}

// The cases fail at different stages: finding the member, matching the kind of call, counting
// arguments, converting them, and last the operation itself. UnknownKind gets through the first
// four, as 9 is a proper 32-bit integer, and is refused by GetData with invalidArgument.
INSTANTIATE_TEST_SUITE_P(
    Calls, OmbrixDispatchRejectTest,
    testing::Values(DispatchCase{"UnknownNumber",
                                 7,
                                 InvokeKind::Method,
                                 {},
                                 com::result::memberNotFound,
                                 "The second-model lock component has no member with dispatch number 7"},
                    DispatchCase{"ReadAsProperty",
                                 op::GetErrorCode,
                                 InvokeKind::PropertyGet,
                                 {},
                                 com::result::memberNotFound,
                                 "GetErrorCode cannot be read"},
                    DispatchCase{"MissingKey",
                                 op::FindFirst,
                                 InvokeKind::Method,
                                 {u"A", u"B"},
                                 com::result::badParameterCount,
                                 "FindFirst takes 3 arguments, not 2"},
                    DispatchCase{"TextForKind",
                                 op::GetData,
                                 InvokeKind::Method,
                                 {u"3"},
                                 com::result::typeMismatch,
                                 "Argument 1 of GetData must be a signed 32-bit integer, not a text"},
                    DispatchCase{"NumberForKey",
                                 op::FindNetwork,
                                 InvokeKind::Method,
                                 {u"127.0.0.1", std::int32_t{1}},
                                 com::result::typeMismatch,
                                 "Argument 2 of FindNetwork must be a text"},
                    DispatchCase{"UnknownKind",
                                 op::GetData,
                                 InvokeKind::Method,
                                 {std::int32_t{9}},
                                 com::result::invalidArgument,
                                 "there is no cell kind 9"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixComponentTest, OffersItsInterfacesOnOneObject)
{
    const auto dispatch = instance().as<com::IDispatchable>();
    ASSERT_TRUE(dispatch);
    // Asking for the dispatch interface must give the same pointer as the plain upcast of
    // IOmbrixCtrl, not a separate object that would have its own state.
    EXPECT_EQ(dispatch.get(), static_cast<com::IDispatchable*>(instance().get()));
    EXPECT_TRUE(instance().as<com::IDrawable>());
    // Going to IComponent and back must end at the pointer it began with.
    EXPECT_EQ(instance().as<com::IComponent>().as<lockcomp::IOmbrixCtrl>().get(), instance().get());
}

TEST_F(OmbrixComponentTest, MissingResultPlacesFailTheCall)
{
    // A null place is refused with the code pointer when the result is the whole purpose of the
    // call. The failure place is null too, so the component must cope with having nowhere to put a
    // description.
    EXPECT_EQ(ombrix().GetErrorCode(nullptr, nullptr), com::result::pointer);
    EXPECT_EQ(ombrix().GetData(lockcomp::OmbrixCounter, nullptr, nullptr), com::result::pointer);
    // The actions' own results may be left out.
    const Keys keys;
    EXPECT_EQ(ombrix().FindFirst(keys.user, keys.safe1, keys.safe2, nullptr, nullptr), com::result::ok);
    EXPECT_EQ(status(), status::Success);
}

// The emblem of a component drawn on a 60x50 surface inside wider rows whose padding must stay.
std::vector<std::uint32_t> drawEmblem(com::IDrawable& emblem)
{
    constexpr int width = 60;
    constexpr int height = 50;
    // Each row is 64 pixels long and only the first 60 may be drawn on. The last four hold the
    // padding value, which would show a draw that ignored the row length or ran past the width.
    constexpr int rowLength = width + 4;
    constexpr std::uint32_t padding = 0x12345678;
    std::vector<std::uint32_t> pixels(rowLength * height, padding);
    // Clears the drawable part only; the padding pixels keep their marker.
    for (int y = 0; y < height; ++y)
        std::fill_n(pixels.begin() + y * rowLength, width, 0u);
    // The last value is the row length in bytes: 64 pixels of 4 bytes make 256.
    EXPECT_EQ(emblem.draw({pixels.data(), width, height, rowLength * 4}), com::result::ok);
    for (int y = 0; y < height; ++y)
        for (int x = width; x < rowLength; ++x)
            EXPECT_EQ(pixels[y * rowLength + x], padding) << "row " << y;
    // Alpha is the top byte of a pixel. The centre (30, 25) lies at index 25 * 64 + 30 = 1630 and
    // must be fully opaque.
    const auto alpha = [&](int x, int y) { return pixels[y * rowLength + x] >> 24; };
    EXPECT_EQ(alpha(width / 2, height / 2), 0xFFu);
    EXPECT_LT(alpha(0, 0), 0xFFu); // the tile's rounded corner
    EXPECT_EQ(emblem.draw({nullptr, width, height, rowLength * 4}), com::result::pointer);
    // A row length of 60 bytes cannot hold 60 pixels, which need 240, so the surface is refused.
    EXPECT_EQ(emblem.draw({pixels.data(), width, height, width}), com::result::invalidArgument);
    return pixels;
}

TEST_F(OmbrixComponentTest, DrawsItsOwnEmblemWithinTheRectangle)
{
    const auto emblem = instance().as<com::IDrawable>();
    ASSERT_TRUE(emblem);
    const auto ombrixPixels = drawEmblem(*emblem.get());

    // The classic component goes through the same drawing checks, and its pixels must differ, so
    // that a host's user can tell the two emblems apart.
    const auto classic = com::ComponentRegistry::instance().create<com::IDrawable>(lockcomp::yelkClassId);
    EXPECT_NE(drawEmblem(*classic.get()), ombrixPixels);
}

} // namespace
} // namespace yelk::test
