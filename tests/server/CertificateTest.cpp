// The lock server's TLS certificate: its own, made on first start and kept, or the operator's.
#include "netclient/LockClient.h"
#include "tls/ServerIdentity.h"

#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"
#include "TestIdentity.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/wait.h>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

std::string loggedFingerprint(const ServerProcess& server)
{
    const std::string log = server.log();
    std::smatch match;
    if (!std::regex_search(log, match, std::regex("SHA-256 fingerprint ([0-9A-F:]{95})")))
        return "none in the log: " + log;
    return match[1];
}

// The fingerprint of the certificate a client is shown.
std::string shownFingerprint(const ServerProcess& server)
{
    netclient::LockClient client;
    client.connect(server.address());
    return client.serverFingerprint();
}

TEST(ServerCertificate, IsMadeOnFirstStartForItsOwnerOnlyAndKept)
{
    TempStore temp;
    std::string first;
    {
        ServerProcess server(temp.path());
        first = loggedFingerprint(server);
        EXPECT_EQ(shownFingerprint(server), first);
    }
    const auto file = temp.folder() / "lockserver-tls.pem";
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(tls::fingerprintOfFile(file), first);

    ServerProcess again(temp.path());
    EXPECT_EQ(loggedFingerprint(again), first);
    EXPECT_EQ(shownFingerprint(again), first);
}

TEST(ServerCertificate, TheOperatorsOwnIsServedInstead)
{
    TempStore temp;
    const tls::ServerIdentity& own = testServerIdentity();
    ServerProcess server(temp.path(), {"--certificate", own.certificate.string(), "--key", own.key.string()});
    const std::string expected = tls::fingerprintOfFile(own.certificate);
    EXPECT_EQ(loggedFingerprint(server), expected);
    EXPECT_EQ(shownFingerprint(server), expected);
    EXPECT_FALSE(std::filesystem::exists(temp.folder() / "lockserver-tls.pem"));
}

struct RefusedIdentityCase
{
    std::string name;
    // The --certificate and --key options, given the test's store folder.
    std::function<std::vector<std::string>(const std::filesystem::path& folder)> options;
    std::string message;
};

class RefusedIdentity : public testing::TestWithParam<RefusedIdentityCase>
{
};

TEST_P(RefusedIdentity, StopsTheServerBeforeItListens)
{
    const RefusedIdentityCase& c = GetParam();
    TempStore temp;
    std::vector<std::string> arguments{YELK_LOCKSERVER_PATH, "--port",         "0", "--store",
                                       temp.path().string(), "--admin-socket", ""};
    for (const std::string& option : c.options(temp.folder()))
        arguments.push_back(option);
    ChildProcess server(arguments, ChildProcess::Capture::Error);
    const int status = server.finish();
    const std::string log = server.captured();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Identities, RefusedIdentity,
    testing::Values(
        RefusedIdentityCase{"MissingCertificate",
                            [](const std::filesystem::path& folder) {
                                const std::string missing = (folder / "missing.pem").string();
                                return std::vector<std::string>{"--certificate", missing, "--key", missing};
                            },
                            "Cannot use the certificate"},
        RefusedIdentityCase{"KeyOfAnotherCertificate",
                            [](const std::filesystem::path& folder) {
                                const tls::ServerIdentity other = tls::ownIdentity(folder);
                                return std::vector<std::string>{"--certificate",
                                                                testServerIdentity().certificate.string(),
                                                                "--key", other.key.string()};
                            },
                            "does not belong to the certificate"}),
    [](const testing::TestParamInfo<RefusedIdentityCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::test
