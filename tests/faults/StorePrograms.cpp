/*
 * Runs the project's programs as child processes for the fault tests and turns their output into
 * values. runAdmin waits for a tool to end, while ComponentUser keeps one program alive and talks
 * to it line by line over its input and output.
 */
#include "StorePrograms.h"

#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace yelk::test {

namespace fs = std::filesystem;

ProgramRun runAdmin(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{YELK_LOCKADMIN_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess tool(command, ChildProcess::Capture::Output);
    const int status = tool.finish();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tool.captured()};
}

nlohmann::json adminShow(std::int64_t slot)
{
    const ProgramRun shown = runAdmin({"show", std::to_string(slot), "--json"});
    EXPECT_EQ(shown.status, 0) << "show " << slot;
    // A failed run gives an empty object, so the parser never sees an error message.
    return shown.status == 0 ? nlohmann::json::parse(shown.output) : nlohmann::json::object();
}

ComponentUser::ComponentUser()
    : m_process({YELK_COMPONENT_USER_PATH}, ChildProcess::Capture::Output, ChildProcess::Input::Pipe)
{
    if (!m_process.waitFor(std::regex("ready")))
        throw std::runtime_error("the components did not open the default locks: " + m_process.captured());
}

std::int32_t ComponentUser::classicCounter()
{
    // A fresh number for each request keeps an earlier answer from matching. The space after the
    // tag in the pattern keeps "read1" from matching "read10".
    const std::string tag = "read" + std::to_string(++m_reads);
    m_process.send(tag + "\n");
    const auto counter = m_process.waitFor(std::regex(tag + " classic (-?\\d+) ombrix"));
    if (!counter)
        throw std::runtime_error("the components did not answer: " + m_process.captured());
    return std::stoi(*counter);
}

int ComponentUser::quit()
{
    m_process.closeInput();
    return m_process.finish();
}

// Linux appends " (deleted)" to such a link's target. An empty result can also mean that the
// process's descriptor folder could not be opened.
std::string deletedStoreFiles(pid_t pid, const fs::path& path)
{
    std::string deleted;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with(path.string()) && target.ends_with(" (deleted)"))
            deleted += target + "\n";
    }
    return deleted;
}

} // namespace yelk::test
