#include "common/LockPart.h"

#include "com/PluginFile.h"

#include <map>
#include <memory>
#include <string>

namespace yelk::lockcomp {

namespace {
// The parts this plug-in has loaded, by file name. Static objects of a plug-in go when it is
// unloaded, after every object it made has been released, so the parts close then too.
std::map<std::string, std::unique_ptr<com::PluginFile>>& loadedParts()
{
    static std::map<std::string, std::unique_ptr<com::PluginFile>> parts;
    return parts;
}

std::filesystem::path partsFolder()
{
    static const char marker = 0; // any address inside this plug-in
    return com::PluginFile::holding(&marker).parent_path() / "parts";
}
} // namespace

com::ComPtr<com::IComponent> createInPart(const char* fileName, const com::Guid& classId)
{
    auto& part = loadedParts()[fileName];
    if (!part) {
        std::string why;
        part = com::PluginFile::load(partsFolder() / fileName, why);
        if (!part)
            throw com::ComponentError("The component's lock part would not load: " + why,
                                      com::result::classNotRegistered);
    }
    void* object = nullptr;
    const com::ResultCode code = part->createInstance(classId, com::IComponent::iid, &object);
    if (com::failed(code) || !object)
        throw com::ComponentError("The component's lock part " + part->path().string() +
                                      " could not create class " + classId.toString(),
                                  com::failed(code) ? code : com::result::unexpected);
    return com::ComPtr<com::IComponent>::adopt(static_cast<com::IComponent*>(object));
}

} // namespace yelk::lockcomp
