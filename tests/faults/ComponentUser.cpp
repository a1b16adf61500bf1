// Test helper: a console's view of the lock store. Loads both lock components from the plug-in
// folder, opens the classic standard lock (read/write key) and the first second-model lock (default
// keys) on the store named by YELK_LOCK_STORE, prints "ready", and keeps both open: each line TAG on
// standard input prints "TAG classic COUNTER ombrix COUNTER", read through the components then. Ends
// at the end of its input.
// Usage: yelk_component_user

#include "com/ComponentRegistry.h"
#include "com/DispatchCall.h"
#include "com/Failure.h"
#include "convert/WideText.h"
#include "lockcomp/OmbrixInterface.h"
#include "lockcomp/YelkInterface.h"
#include "store/LockStore.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace yelk;
namespace id = lockcomp::yelkDispatch;

std::u16string wide(std::string_view text)
{
    return convert::toUtf16(text);
}

void check(com::ResultCode result, const com::FailureInfo& failure)
{
    if (!com::succeeded(result))
        throw std::runtime_error(convert::toUtf8(failure.description));
}

int serve()
{
    com::ComponentRegistry::instance().setSearchDirectories({YELK_COMPONENT_OUTPUT_DIR});
    const auto yelk = com::ComponentRegistry::instance().create<com::IDispatchable>(lockcomp::yelkClassId);
    const auto ombrix =
        com::ComponentRegistry::instance().create<lockcomp::IOmbrixCtrl>(lockcomp::ombrixClassId);

    com::putProperty(*yelk.get(), id::Initialize, true);
    com::putProperty(*yelk.get(), id::UserPassWord, wide(store::defaults::classicReadWriteKey));
    com::putProperty(*yelk.get(), id::ShowYelkInfo, true);
    com::FailureInfo failure;
    std::int16_t found = 0;
    check(ombrix->FindFirst(wide(store::defaults::ombrixUserKey), wide(store::defaults::ombrixSafeKey1),
                            wide(store::defaults::ombrixSafeKey2), &found, &failure),
          failure);
    if (com::getProperty(*yelk.get(), id::YelkErrCode).toSmallInt() != 0 || found != 0)
        throw std::runtime_error("the default locks did not open");
    std::cout << "ready" << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
        com::Variant ombrixCounter;
        check(ombrix->GetData(lockcomp::OmbrixCounter, &ombrixCounter, &failure), failure);
        std::cout << line << " classic " << com::getProperty(*yelk.get(), id::Counter).toInteger()
                  << " ombrix " << ombrixCounter.toInteger() << std::endl;
    }
    return 0;
}

} // namespace

int main()
{
    com::apartment::initialize();
    int status = 1;
    try {
        status = serve();
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    }
    com::apartment::uninitialize();
    return status;
}
