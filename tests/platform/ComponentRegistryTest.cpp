#include "com/ComponentRegistry.h"
#include "com/ComponentSupport.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"

#include <gtest/gtest.h>

using namespace yelk::com;

namespace {

constexpr Guid echoClass = Guid::literal("{11111111-2222-3333-4444-555555555555}");
constexpr Guid missingClass = Guid::literal("{99999999-2222-3333-4444-555555555555}");

// Answers property 1 with its argument count, fails everything else with a description.
class Echo final : public ComponentBase<IDispatchable>
{
public:
    ResultCode invoke(DispatchId id, InvokeKind, const Variant*, std::size_t count, Variant* result,
                      FailureInfo* failure) override
    {
        return guardedCall(failure, [&] {
            if (id != 1)
                throw ComponentError("no member " + std::to_string(id), result::memberNotFound);
            *result = static_cast<std::int32_t>(count);
        });
    }
};

class ComponentRegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        apartment::initialize();
        registry.setSearchDirectories({});
        registry.registerClass(echoClass, [] { return ComPtr<IComponent>::adopt(new Echo); });
    }
    void TearDown() override
    {
        registry.unregisterClass(echoClass);
        apartment::uninitialize();
    }

    ComponentRegistry& registry = ComponentRegistry::instance();
};

TEST_F(ComponentRegistryTest, CreatesByClassIdentifierAndDispatchesByNumber)
{
    auto echo = registry.create<IDispatchable>(echoClass);
    ASSERT_TRUE(echo);
    EXPECT_EQ(callMethod(*echo.get(), 1, {Variant(1), Variant(u"two")}).toInteger(), 2);
}

TEST_F(ComponentRegistryTest, ComponentFailureCarriesItsDescription)
{
    auto echo = registry.create<IDispatchable>(echoClass);
    try {
        getProperty(*echo.get(), 7);
        FAIL() << "no failure";
    } catch (const ComponentCallFailure& failure) {
        EXPECT_EQ(failure.code(), result::memberNotFound);
        EXPECT_STREQ(failure.what(), "no member 7");
    }
}

TEST_F(ComponentRegistryTest, MissingClassFailsNamingIt)
{
    try {
        registry.create(missingClass);
        FAIL() << "created";
    } catch (const ComponentCallFailure& failure) {
        EXPECT_EQ(failure.code(), result::classNotRegistered);
        EXPECT_NE(std::string(failure.what()).find(missingClass.toString()), std::string::npos);
    }
}

TEST_F(ComponentRegistryTest, NothingIsCreatedOutsideAnInitialisedThread)
{
    apartment::uninitialize();
    EXPECT_THROW(registry.create(echoClass), ComponentCallFailure);
    apartment::initialize();
}

TEST(Guid, ParsesAndPrintsTheBracedForm)
{
    const auto parsed = Guid::parse("{3c9a51e2-7b04-4d8f-a6e1-52b9c07d1f34}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(), "{3C9A51E2-7B04-4D8F-A6E1-52B9C07D1F34}");
    EXPECT_FALSE(Guid::parse("{3c9a51e2-7b04-4d8f-a6e1-52b9c07d1f3}"));
    EXPECT_FALSE(Guid::parse("{3c9a51e2+7b04-4d8f-a6e1-52b9c07d1f34}"));
}

} // namespace
