// A lock component loads its lock part, and with it SQLite, libsodium and OpenSSL, at its first
// call, not when a host creates and draws it, as the console does at start. This program links
// none of those libraries, so whether they are in the process tells what the components loaded.

#include "NamedCase.h"

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "lockcomp/OmbrixInterface.h"
#include "lockcomp/YelkInterface.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace yelk::test {
namespace {

namespace fs = std::filesystem;

const fs::path pluginFolder = YELK_COMPONENT_OUTPUT_DIR;
const char* const lockLibraries[] = {"libssl.so.3", "libcrypto.so.3", "libsqlite3.so.0", "libsodium.so.23"};

bool isLoaded(const fs::path& file)
{
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Draws component into a small surface; the emblem needs no lock.
com::ResultCode draw(const com::ComPtr<com::IComponent>& component)
{
    const auto drawable = component.as<com::IDrawable>();
    if (!drawable)
        return com::result::noInterface;
    std::vector<std::uint32_t> pixels(60 * 50);
    return drawable->draw({pixels.data(), 60, 50, 60 * 4});
}

struct Case
{
    std::string name;
    com::Guid classId;
    std::string plugin;
    std::string part;
    com::DispatchId statusMember; // read by dispatch: the status before any lock is opened
    com::InvokeKind statusKind;
    std::int16_t initialStatus;
};
using yelk::test::PrintTo;

const Case cases[] = {
    {"Classic", lockcomp::yelkClassId, "libyelk-classic.so", "libyelk-classic-locks.so",
     lockcomp::yelkDispatch::YelkErrCode, com::InvokeKind::PropertyGet, lockcomp::yelkStatus::AbsenceLock},
    {"Ombrix", lockcomp::ombrixClassId, "libyelk-ombrix.so", "libyelk-ombrix-locks.so",
     lockcomp::ombrixDispatch::GetErrorCode, com::InvokeKind::Method, lockcomp::ombrixStatus::NoLockOpen},
};

class LockPart : public testing::Test
{
protected:
    void SetUp() override { com::apartment::initialize(); }
    void TearDown() override { com::apartment::uninitialize(); }

    static com::ComPtr<com::IComponent> create(const fs::path& folder, const com::Guid& classId)
    {
        auto& registry = com::ComponentRegistry::instance();
        registry.setSearchDirectories({folder});
        return registry.create(classId);
    }
};

// Runs first (GoogleTest runs plain tests before table tests, and CTest runs each alone).
TEST_F(LockPart, AHostThatCreatesAndDrawsTheComponentsLoadsNoLockLibrary)
{
    std::vector<com::ComPtr<com::IComponent>> components;
    for (const Case& c : cases) {
        components.push_back(create(pluginFolder, c.classId));
        EXPECT_EQ(draw(components.back()), com::result::ok) << c.name;
    }
    for (const char* library : lockLibraries)
        EXPECT_FALSE(isLoaded(library)) << library;
    for (const Case& c : cases)
        EXPECT_FALSE(isLoaded(pluginFolder / "parts" / c.part)) << c.part;
}

class LockPartOf : public LockPart, public testing::WithParamInterface<Case>
{
protected:
    static com::ResultCode readStatus(const com::ComPtr<com::IComponent>& component, com::Variant& status,
                                      com::FailureInfo& failure)
    {
        const auto dispatch = component.as<com::IDispatchable>();
        if (!dispatch)
            return com::result::noInterface;
        return dispatch->invoke(GetParam().statusMember, GetParam().statusKind, nullptr, 0, &status,
                                &failure);
    }
};

TEST_P(LockPartOf, IsLoadedAtTheFirstCallWhichItAnswers)
{
    const auto component = create(pluginFolder, GetParam().classId);
    const fs::path part = pluginFolder / "parts" / GetParam().part;
    ASSERT_FALSE(isLoaded(part));

    com::Variant status;
    com::FailureInfo failure;
    ASSERT_EQ(readStatus(component, status, failure), com::result::ok)
        << convert::toUtf8(failure.description);
    EXPECT_EQ(status.toSmallInt(), GetParam().initialStatus);
    EXPECT_TRUE(isLoaded(part));
    for (const char* library : lockLibraries)
        EXPECT_TRUE(isLoaded(library)) << library;
}

// A plug-in installed without its part still shows the component; each call fails and names the
// part it looked for, as a plug-in missing a library does.
TEST_P(LockPartOf, MissingMakesEveryCallFailSayingWhere)
{
    const fs::path folder = fs::path(testing::TempDir()) / ("lock-part-missing-" + GetParam().name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(pluginFolder / GetParam().plugin, folder / GetParam().plugin);

    const auto component = create(folder, GetParam().classId);
    EXPECT_EQ(draw(component), com::result::ok);
    for (int call = 0; call < 2; ++call) {
        com::Variant status;
        com::FailureInfo failure;
        EXPECT_EQ(readStatus(component, status, failure), com::result::classNotRegistered);
        const std::string description = convert::toUtf8(failure.description);
        EXPECT_NE(description.find("lock part would not load"), std::string::npos) << description;
        EXPECT_NE(description.find((folder / "parts" / GetParam().part).string()), std::string::npos)
            << description;
    }
    EXPECT_FALSE(isLoaded(folder / "parts" / GetParam().part));
}

INSTANTIATE_TEST_SUITE_P(Components, LockPartOf, testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace yelk::test
