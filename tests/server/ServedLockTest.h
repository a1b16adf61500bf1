#pragma once

#include "netclient/LockClient.h"
#include "server/tools/CommandLine.h"
#include "server/tools/OperatorCommands.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace yelk::test {

struct CommandResult
{
    int status = 0;
    std::string out;
    std::string err;
};

// A yelk-lockserver program on a temporary store, started on first use, and clients seated on its
// classic lock.
class ServedLockTest : public testing::Test
{
protected:
    // Provisions the store before the server opens it.
    void setSeats(std::int32_t seats)
    {
        store::LockStore locks(m_temp.path());
        store::LockUpdate update;
        update.ntUser = seats;
        locks.updateLock(classicSlot, update);
    }
    void startServer(const std::vector<std::string>& options = {})
    {
        m_server = std::make_unique<ServerProcess>(m_temp.path(), options);
    }
    ServerProcess& server()
    {
        if (!m_server)
            startServer();
        return *m_server;
    }
    // A client holding a seat on the classic lock.
    std::unique_ptr<netclient::LockClient> seated(const std::string& key = readWriteKey)
    {
        auto client = std::make_unique<netclient::LockClient>();
        client->connect(server().address());
        client->open(locks::Model::Classic);
        client->login(key);
        return client;
    }

    // "yelk-lockserver arguments… --admin-socket <the server's>", run in this process.
    CommandResult command(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "yelk-lockserver");
        arguments.insert(arguments.end(), {"--admin-socket", server().adminSocket().string()});
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        server::CommandLine line;
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        CommandResult result;
        const auto exitStatus = line.parse(static_cast<int>(argv.size()), argv.data(), out, err);
        result.status =
            exitStatus ? *exitStatus : server::runOperatorCommand(line.invocation(), in, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    TempStore m_temp;
    std::unique_ptr<ServerProcess> m_server;
};

} // namespace yelk::test
