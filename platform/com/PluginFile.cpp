/*
 * Ties a shared library to an object's lifetime: load opens the file and finds its entry point,
 * createInstance calls through the stored pointer, and the destructor closes the handle. Objects
 * and code obtained from the plug-in must not be used after that, since the library may then be
 * unmapped.
 */
#include "com/PluginFile.h"

#include <dlfcn.h>

namespace yelk::com {

std::unique_ptr<PluginFile> PluginFile::load(const std::filesystem::path& file, std::string& why)
{
    // RTLD_NOW resolves the undefined symbols at once, so a missing function fails here with a
    // reason and not at its first call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // A plug-in missing a library must not look like one that is not installed.
        why = file.string() + ": " + dlerror();
        return nullptr;
    }
    // Clears any earlier error, so that the dlerror below speaks of this dlsym alone; if that one
    // is null, the symbol exists but its value is null.
    dlerror();
    const auto createInstance =
        reinterpret_cast<YelkCreateInstanceFunction>(dlsym(handle, YELK_COMPONENT_ENTRY_NAME));
    if (!createInstance) {
        const char* reason = dlerror();
        why = file.string() + ": no entry point " YELK_COMPONENT_ENTRY_NAME " (" +
              (reason ? reason : "it is null") + ")";
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<PluginFile>(new PluginFile(file, handle, createInstance));
}

PluginFile::PluginFile(std::filesystem::path path, void* handle, YelkCreateInstanceFunction createInstance)
    : m_path(std::move(path)), m_handle(handle), m_createInstance(createInstance)
{
}

PluginFile::~PluginFile()
{
    dlclose(m_handle);
}

ResultCode PluginFile::createInstance(const Guid& clsid, const Guid& iid, void** object) const
{
    return m_createInstance(&clsid, &iid, object);
}

std::filesystem::path PluginFile::holding(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace yelk::com
