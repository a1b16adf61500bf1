// Started from an installation's bin folder, creates both lock components the way the console
// does and prints, one per line, the plug-in file each object came from; then makes each one's
// first call, which loads its lock part from the installation.

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "lockcomp/OmbrixInterface.h"
#include "lockcomp/YelkInterface.h"

#include <dlfcn.h>

#include <exception>
#include <iostream>
#include <stdexcept>

using namespace yelk;

int main()
{
    com::apartment::initialize();
    auto& registry = com::ComponentRegistry::instance();
    registry.setSearchDirectories(com::defaultComponentDirectories());
    int status = 0;
    const auto firstCall = [](const com::Guid& classId, com::IDispatchable& component) {
        if (classId == lockcomp::yelkClassId)
            com::getProperty(component, lockcomp::yelkDispatch::YelkErrCode);
        else
            com::callMethod(component, lockcomp::ombrixDispatch::GetErrorCode);
    };
    for (const com::Guid& classId : {lockcomp::yelkClassId, lockcomp::ombrixClassId}) {
        try {
            const auto component = registry.create(classId);
            // The object's first word points into its class's virtual table, inside the plug-in.
            Dl_info info{};
            if (dladdr(*reinterpret_cast<void* const*>(component.get()), &info) == 0)
                throw std::runtime_error("no plug-in holds the component " + classId.toString());
            std::cout << info.dli_fname << '\n';
            const auto dispatch = component.as<com::IDispatchable>();
            if (!dispatch)
                throw std::runtime_error("no dispatch interface on the component " + classId.toString());
            firstCall(classId, *dispatch.get());
        } catch (const std::exception& error) {
            std::cerr << error.what() << '\n';
            status = 1;
        }
    }
    com::apartment::uninitialize();
    return status;
}
