#pragma once

#include <filesystem>
#include <string>

namespace yelk::test {

// A fresh folder for one test's lock store, removed with the object. While it lives,
// YELK_LOCK_STORE points at path(), so components and tools in this process and in the programs
// it starts use that store.
class TempStore
{
public:
    TempStore();
    ~TempStore();
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path path() const { return m_folder / "locks.db"; }

private:
    std::filesystem::path m_folder;
    std::string m_previous;
    bool m_hadPrevious = false;
};

} // namespace yelk::test
