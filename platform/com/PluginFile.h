#pragma once

#include "com/ComponentSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace yelk::com {

// One component plug-in file, loaded while the object lives and closed with it. The registry loads
// the plug-ins of its search folders with it; a plug-in loads a part of its own with it, from
// its own folder, when that part is first needed.
class PluginFile
{
public:
    // The plug-in in file, or none when it will not load: then why says so, naming the file.
    static std::unique_ptr<PluginFile> load(const std::filesystem::path& file, std::string& why);
    ~PluginFile();

    PluginFile(const PluginFile&) = delete;
    PluginFile& operator=(const PluginFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // What the plug-in's entry point answers: an instance of class clsid with interface iid, or
    // classNotAvailable when the plug-in does not hold that class.
    ResultCode createInstance(const Guid& clsid, const Guid& iid, void** object) const;

    // The file of the loaded program or plug-in that holds address (of a function or an object of
    // its own); empty when none does.
    static std::filesystem::path holding(const void* address);

private:
    PluginFile(std::filesystem::path path, void* handle, YelkCreateInstanceFunction createInstance);

    std::filesystem::path m_path;
    void* m_handle;
    YelkCreateInstanceFunction m_createInstance;
};

} // namespace yelk::com
