#pragma once

#include "ServerProcess.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace yelk::test {

struct ProgramRun
{
    int status = -1; // the exit status; -1 when the program did not exit by itself
    std::string output;
};

// Runs yelk-lockadmin with arguments to its end, on the store YELK_LOCK_STORE names.
ProgramRun runAdmin(const std::vector<std::string>& arguments);
// "yelk-lockadmin show SLOT --json"; fails the test when the tool does.
nlohmann::json adminShow(std::int64_t slot);

// A console's view of the store (yelk_component_user): both lock components holding the default
// classic and second-model locks open, reading through them when asked.
class ComponentUser
{
public:
    ComponentUser();
    // The classic lock's counter, read through the component now.
    std::int32_t classicCounter();
    pid_t pid() const { return m_process.pid(); }
    // Ends the program; its wait status.
    int quit();

private:
    ChildProcess m_process;
    int m_reads = 0;
};

// The files of the store at path (the store, its log, its shared memory) that process pid holds open
// although they are no longer on disk, one per line: what it writes there no other program reads.
std::string deletedStoreFiles(pid_t pid, const std::filesystem::path& path);

} // namespace yelk::test
