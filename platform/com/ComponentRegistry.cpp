/*
 * Creates component objects by class identifier, from factories registered in the process or else
 * from shared-object plug-ins. The plug-ins are not loaded until a class is first missing from the
 * factories; later misses reuse the loaded list. create() needs the calling thread to be
 * initialised, and the shutdown that brings that thread's count to zero unloads the plug-ins,
 * after which the next miss scans the directories again.
 */
#include "com/ComponentRegistry.h"

#include "com/ComponentSupport.h"
#include "com/Failure.h"
#include "com/PluginFile.h"
#include "convert/WideText.h"

#include <algorithm>
#include <system_error>
#include <unistd.h>

#ifndef YELK_SYSTEM_COMPONENT_DIR
#define YELK_SYSTEM_COMPONENT_DIR "/usr/lib/yelk-sarnet/components"
#endif
#ifndef YELK_INSTALL_LIBDIR
// Must be relative: joined to the installation folder, an absolute path would replace it.
#define YELK_INSTALL_LIBDIR "lib"
#endif

namespace yelk::com {

namespace {
thread_local int initializeCount = 0;

[[noreturn]] void throwFailure(ResultCode code, const std::string& description)
{
    throw ComponentCallFailure(code, convert::toUtf16(description));
}
} // namespace

namespace apartment {
ResultCode initialize()
{
    // A falseOk call counts too and needs its own uninitialize(): after two calls here and one
    // there the count is 1 and create() still works.
    return initializeCount++ == 0 ? result::ok : result::falseOk;
}

void uninitialize()
{
    // The first test keeps an unmatched call from taking the count to -1, from which the next
    // initialize() would only reach 0 and leave the thread uninitialised.
    if (initializeCount > 0 && --initializeCount == 0)
        ComponentRegistry::instance().unloadPlugins();
}

bool isInitialized()
{
    return initializeCount > 0;
}
} // namespace apartment

ComponentRegistry& ComponentRegistry::instance()
{
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::registerClass(const Guid& clsid, Factory factory)
{
    m_registered[clsid.bytes] = std::move(factory);
}

void ComponentRegistry::unregisterClass(const Guid& clsid)
{
    m_registered.erase(clsid.bytes);
}

void ComponentRegistry::setSearchDirectories(std::vector<std::filesystem::path> directories)
{
    m_directories = std::move(directories);
    m_loadFailures.clear();
    // Plug-ins already loaded stay loaded and keep their place ahead of new ones; only the scan is
    // repeated, at the next class not registered.
    m_pluginsLoaded = false;
}

ComPtr<IComponent> ComponentRegistry::create(const Guid& clsid)
{
    if (!apartment::isInitialized())
        throwFailure(result::notInitialized, "Component use has not been initialised on this thread");
    if (const auto found = m_registered.find(clsid.bytes); found != m_registered.end()) {
        auto object = found->second();
        // A registered class hides any plug-in's: an empty result fails here and the plug-ins are
        // not tried.
        if (!object)
            throwFailure(result::classNotAvailable, "Class " + clsid.toString() + " could not be created");
        return object;
    }
    return createFromPlugins(clsid);
}

ComPtr<IComponent> ComponentRegistry::createFromPlugins(const Guid& clsid)
{
    loadPlugins();
    for (const auto& plugin : m_plugins) {
        void* object = nullptr;
        const ResultCode code = plugin->createInstance(clsid, IComponent::iid, &object);
        // Only this code moves the search on. Any other failure comes from a plug-in that holds
        // the class, and ends the search.
        if (code == result::classNotAvailable)
            continue;
        if (failed(code) || !object)
            throwFailure(code, "Class " + clsid.toString() + " in " + plugin->path().string() +
                                   " could not be created: " + failureMessage(code, {}));
        // The plug-in hands over a reference already counted, so it is adopted without another
        // addRef().
        return ComPtr<IComponent>::adopt(static_cast<IComponent*>(object));
    }
    std::string searched;
    for (const auto& directory : m_directories)
        searched += (searched.empty() ? "" : ", ") + directory.string();
    std::string unloaded;
    // Two failures read "; plug-ins that would not load: a.so: why; b.so: why"; with none, nothing
    // is added.
    for (const auto& failure : m_loadFailures)
        unloaded += (unloaded.empty() ? "; plug-ins that would not load: " : "; ") + failure;
    throwFailure(result::classNotRegistered,
                 "Class not registered: " + clsid.toString() + " (searched " + searched + unloaded + ")");
}

void ComponentRegistry::loadPlugins()
{
    if (m_pluginsLoaded)
        return;
    // Set before the scan, so a plug-in that fails is not tried again at each miss, only after new
    // directories or an unload.
    m_pluginsLoaded = true;
    for (const auto& directory : m_directories) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        // With the error code, a directory that is missing or cannot be opened yields no entries
        // instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(directory, error))
            if (entry.path().extension() == ".so")
                files.push_back(entry.path());
        // Directory order is unspecified; sorting settles which of two plug-ins holding the same
        // class is asked first.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // Matters on a repeated scan, or when a directory is listed twice.
            const bool loaded = std::any_of(m_plugins.begin(), m_plugins.end(),
                                            [&](const auto& plugin) { return plugin->path() == file; });
            if (loaded)
                continue;
            std::string why;
            if (auto plugin = PluginFile::load(file, why))
                m_plugins.push_back(std::move(plugin));
            else
                m_loadFailures.push_back(why);
        }
    }
}

void ComponentRegistry::unloadPlugins()
{
    // The directories and registered factories are kept, so create() can load the plug-ins afresh.
    m_plugins.clear();
    m_loadFailures.clear();
    m_pluginsLoaded = false;
}

void ComponentRegistry::throwNoInterface(const Guid& clsid)
{
    throwFailure(result::noInterface,
                 "Class " + clsid.toString() + " does not offer the interface asked for");
}

std::vector<std::filesystem::path> defaultComponentDirectories()
{
    std::vector<std::filesystem::path> directories;
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // For /opt/y/bin/app and the default library folder this gives /opt/y/bin/components, then
    // /opt/y/lib/yelk-sarnet/components. If the link cannot be read, only the system location is
    // left.
    if (!error) {
        const auto folder = executable.parent_path();
        directories.push_back(folder / "components");
        directories.push_back(folder.parent_path() / YELK_INSTALL_LIBDIR / "yelk-sarnet" / "components");
    }
    directories.emplace_back(YELK_SYSTEM_COMPONENT_DIR);
    return directories;
}

} // namespace yelk::com
