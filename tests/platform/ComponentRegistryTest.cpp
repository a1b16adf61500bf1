/*
 * Exercises the component registry from registration to a dispatched call, along with the failures
 * on the way. The fixture registers Echo in the registry, which is shared by the whole process,
 * and removes it again after each test. Tests create components by class identifier, call them by
 * number and check the code and text of what is thrown. The plug-in cases put a broken file in a
 * temporary search directory and ask for a class nobody registered, so that the registry has to
 * try the file.
 */
#include "com/ComponentRegistry.h"
#include "com/ComponentSupport.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdlib.h>

using namespace yelk::com;

namespace {

using yelk::test::PrintTo;

constexpr Guid echoClass = Guid::literal("{11111111-2222-3333-4444-555555555555}");
constexpr Guid missingClass = Guid::literal("{99999999-2222-3333-4444-555555555555}");

// Answers property 1 with its argument count, fails everything else with a description.
class Echo final : public ComponentBase<IDispatchable>
{
public:
    // Throws inside guardedCall, which turns the exception into a result code and fills in the
    // failure. The caller's side turns these back into a ComponentCallFailure, so code and text
    // cross the call without an exception doing so.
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
        // Comes first because the registry creates nothing on a thread that is not initialised.
        apartment::initialize();
        // With no directories to search, the missing class cannot turn up in a plug-in installed
        // on the machine.
        registry.setSearchDirectories({});
        registry.registerClass(echoClass, [] { return ComPtr<IComponent>::adopt(new Echo); });
    }
    void TearDown() override
    {
        registry.unregisterClass(echoClass);
        apartment::uninitialize();
    }

    // Being a reference to the single instance, whatever a test changes here stays for the next
    // one unless it is undone.
    ComponentRegistry& registry = ComponentRegistry::instance();
};

TEST_F(ComponentRegistryTest, CreatesByClassIdentifierAndDispatchesByNumber)
{
    auto echo = registry.create<IDispatchable>(echoClass);
    ASSERT_TRUE(echo);
    // Echo returns the number of arguments and ignores their types, so an integer and a text give
    // 2.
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

// A plug-in that will not load says why, so it does not look like one that is not installed.
struct UnloadableCase
{
    std::string name;
    std::function<void(const std::filesystem::path& file)> make;
    std::string why;
};

// Adds the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class UnloadablePlugin : public ComponentRegistryTest, public testing::WithParamInterface<UnloadableCase>
{
};

TEST_P(UnloadablePlugin, FailureNamesThePlugInAndWhy)
{
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folderName[] = "/tmp/yelk-plugins-XXXXXX";
    ASSERT_TRUE(mkdtemp(folderName));
    const std::filesystem::path folder = folderName;
    const auto file = folder / "broken.so";
    GetParam().make(file);
    registry.setSearchDirectories({folder});
    try {
        registry.create(missingClass);
        // ADD_FAILURE lets the test go on to its cleanup, where FAIL would return and leave the
        // folder behind.
        ADD_FAILURE() << "created";
    } catch (const ComponentCallFailure& failure) {
        const std::string description = failure.what();
        EXPECT_EQ(failure.code(), result::classNotRegistered);
        EXPECT_NE(description.find("would not load: " + file.string() + ": "), std::string::npos) << description;
        EXPECT_NE(description.find(GetParam().why), std::string::npos) << description;
    }
    registry.setSearchDirectories({});
    std::filesystem::remove_all(folder);
}

void copyOf(const char* plugin, const std::filesystem::path& file)
{
    std::filesystem::copy_file(plugin, file);
}

// Each file fails at a later stage than the one before: it is no ELF file, it loads but lacks the
// entry point, or it is well formed but needs a symbol that nothing defines.
INSTANTIATE_TEST_SUITE_P(
    Plugins, UnloadablePlugin,
    testing::Values(UnloadableCase{"NotASharedObject",
                                   [](const std::filesystem::path& file) {
                                       // 200 bytes are more than an ELF header takes, so the
                                       // loader complains about the content and not about a file
                                       // that is too short.
                                       std::ofstream(file) << std::string(200, 'x');
                                   },
                                   "invalid ELF header"},
                    UnloadableCase{"NoEntryPoint",
                                   [](const std::filesystem::path& file) { copyOf(YELK_TEST_PLUGIN_NO_ENTRY, file); },
                                   "no entry point yelkCreateInstance"},
                    UnloadableCase{"UnresolvedSymbol",
                                   [](const std::filesystem::path& file) { copyOf(YELK_TEST_PLUGIN_UNRESOLVED, file); },
                                   "undefined symbol: yelkTestSymbolNobodyDefines"}),
    [](const testing::TestParamInfo<UnloadableCase>& info) { return info.param.name; });

TEST_F(ComponentRegistryTest, NothingIsCreatedOutsideAnInitialisedThread)
{
    apartment::uninitialize();
    EXPECT_THROW(registry.create(echoClass), ComponentCallFailure);
    // Restores the state SetUp left, so that the uninitialize() in TearDown has its counterpart.
    apartment::initialize();
}

TEST(Guid, ParsesAndPrintsTheBracedForm)
{
    const auto parsed = Guid::parse("{3c9a51e2-7b04-4d8f-a6e1-52b9c07d1f34}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(), "{3C9A51E2-7B04-4D8F-A6E1-52B9C07D1F34}");
    // The last group has 11 digits instead of 12, and the text below has a plus sign in place of
    // the first hyphen. Both yield no value instead of throwing.
    EXPECT_FALSE(Guid::parse("{3c9a51e2-7b04-4d8f-a6e1-52b9c07d1f3}"));
    EXPECT_FALSE(Guid::parse("{3c9a51e2+7b04-4d8f-a6e1-52b9c07d1f34}"));
}

} // namespace
