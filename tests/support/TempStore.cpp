#include "TempStore.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace yelk::test {

TempStore::TempStore()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "yelk-store-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_folder = pattern;
    if (const char* previous = std::getenv("YELK_LOCK_STORE")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv("YELK_LOCK_STORE", path().c_str(), 1);
}

TempStore::~TempStore()
{
    if (m_hadPrevious)
        setenv("YELK_LOCK_STORE", m_previous.c_str(), 1);
    else
        unsetenv("YELK_LOCK_STORE");
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

} // namespace yelk::test
