#pragma once

#include "com/ComPtr.h"
#include "com/Guid.h"
#include "com/PluginFile.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yelk::com {

// Initialises and shuts down component use for the calling thread. Components can be created
// only between the two; the last shutdown unloads every plug-in that was loaded.
namespace apartment {
// ok on the first call of the thread, falseOk when it was already initialised.
ResultCode initialize();
void uninitialize();
bool isInitialized();
} // namespace apartment

// Finds and creates component classes by class identifier: first among the classes registered in
// this process, then in the plug-ins of the search directories, in order.
class ComponentRegistry
{
public:
    using Factory = std::function<ComPtr<IComponent>()>;

    static ComponentRegistry& instance();

    void registerClass(const Guid& clsid, Factory factory);
    void unregisterClass(const Guid& clsid);

    void setSearchDirectories(std::vector<std::filesystem::path> directories);

    // Throws ComponentCallFailure when the class is nowhere to be found or will not be created; the
    // description names the plug-ins that would not load, and why.
    ComPtr<IComponent> create(const Guid& clsid);

    template <class T> ComPtr<T> create(const Guid& clsid)
    {
        auto object = create(clsid).template as<T>();
        if (!object)
            throwNoInterface(clsid);
        return object;
    }

    // Closes every loaded plug-in; objects they created must have been released.
    void unloadPlugins();

private:
    ComPtr<IComponent> createFromPlugins(const Guid& clsid);
    void loadPlugins();
    [[noreturn]] static void throwNoInterface(const Guid& clsid);

    std::map<std::array<std::uint8_t, 16>, Factory> m_registered;
    std::vector<std::filesystem::path> m_directories;
    std::vector<std::unique_ptr<PluginFile>> m_plugins;
    std::vector<std::string> m_loadFailures; // "path: why", for plug-ins that would not load
    bool m_pluginsLoaded = false;
};

// Where the console looks for component plug-ins: beside its executable, then in the library
// folder of its installation, then in the system location.
std::vector<std::filesystem::path> defaultComponentDirectories();

} // namespace yelk::com
