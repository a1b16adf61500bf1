#include "server/tools/CommandLine.h"

#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace yelk::server {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;

class CommandLineTest : public testing::Test
{
protected:
    // Parses "yelk-lockserver arguments…", with a settings file holding settings when not empty.
    std::optional<int> parse(const std::string& settings, std::vector<std::string> arguments)
    {
        if (!settings.empty()) {
            const auto file = m_temp.folder() / "lockserver.conf";
            std::ofstream(file) << settings;
            arguments.insert(arguments.begin(), {"--settings", file.string()});
        }
        arguments.insert(arguments.begin(), "yelk-lockserver");
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        return m_line.parse(static_cast<int>(argv.size()), argv.data(), m_out, m_err);
    }
    const Invocation& invocation() const { return m_line.invocation(); }

    test::TempStore m_temp;
    CommandLine m_line;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

struct SettingsCase
{
    std::string name;
    std::string file;
    std::vector<std::string> arguments;
    std::string listen;
    std::uint16_t port;
    std::chrono::milliseconds idleTimeout;
    std::vector<std::string> allow;
    std::optional<std::int32_t> seatsOnLock1;
    std::optional<std::uint16_t> metricsPort;
    std::optional<std::string> adminSocket;
    std::uint32_t unseatedPerAddress = 256;
    std::optional<std::uint16_t> webPort{};
};

class SettingsTest : public CommandLineTest, public testing::WithParamInterface<SettingsCase>
{
};

TEST_P(SettingsTest, ComeFromTheFileAndTheCommandLine)
{
    const SettingsCase& expected = GetParam();
    ASSERT_FALSE(parse(expected.file, expected.arguments)) << m_err.str();
    const ServerSettings& settings = invocation().settings;
    EXPECT_EQ(invocation().command, Invocation::Command::Serve);
    EXPECT_EQ(settings.address, expected.listen);
    EXPECT_EQ(settings.port, expected.port);
    EXPECT_EQ(settings.idleTimeout, expected.idleTimeout);
    EXPECT_EQ(settings.allow, expected.allow);
    EXPECT_EQ(settings.seatsPerAddress.forLock(1), expected.seatsOnLock1);
    EXPECT_EQ(settings.metricsPort, expected.metricsPort);
    EXPECT_EQ(settings.unseatedPerAddress, expected.unseatedPerAddress);
    EXPECT_EQ(settings.webPort, expected.webPort);
    EXPECT_EQ(invocation().adminSocket.has_value(), expected.adminSocket.has_value());
    if (expected.adminSocket && invocation().adminSocket) {
        EXPECT_EQ(invocation().adminSocket->string(), *expected.adminSocket);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTest,
    testing::Values(
        SettingsCase{
            "Defaults", "", {}, "127.0.0.1", 47474, 30min, {}, std::nullopt, std::nullopt, std::nullopt},
        SettingsCase{"FromTheFile",
                     "# the lock server\nlisten = \"0.0.0.0\"\nport = 50000\nidle-timeout = \"5m\"\n"
                     "allow = [\"192.0.2.0/24\", \"2001:db8::/32\"]\nseats-per-address = [\"2\", \"1=3\"]\n"
                     "metrics-port = 9100\nadmin-socket = \"/run/test/lockserver.sock\"\n"
                     "unseated-per-address = 64\nweb-port = 8080\n",
                     {},
                     "0.0.0.0",
                     50000,
                     5min,
                     {"192.0.2.0/24", "2001:db8::/32"},
                     3,
                     9100,
                     "/run/test/lockserver.sock",
                     64,
                     8080},
        SettingsCase{"CommandLineWins",
                     "port = 50000\nidle-timeout = \"5m\"\nunseated-per-address = 64\nweb-port = 8080\n",
                     {"--port", "50001", "--idle-timeout", "90", "--unseated-per-address", "0", "--web-port", "0"},
                     "127.0.0.1",
                     50001,
                     90s,
                     {},
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     0,
                     0},
        SettingsCase{"ListsSeparatedByCommas",
                     "",
                     {"--allow", "192.0.2.0/24,::1", "--seats-per-address", "2"},
                     "127.0.0.1",
                     47474,
                     30min,
                     {"192.0.2.0/24", "::1"},
                     2,
                     std::nullopt,
                     std::nullopt},
        SettingsCase{"NoIdleTimeoutNoAdminSocket",
                     "",
                     {"--idle-timeout", "0", "--admin-socket", ""},
                     "127.0.0.1",
                     47474,
                     0s,
                     {},
                     std::nullopt,
                     std::nullopt,
                     ""}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

struct RefusedInputCase
{
    std::string name;
    std::string file;
    std::vector<std::string> arguments;
    std::string message; // a part of what the program says
};

class RefusedInputTest : public CommandLineTest, public testing::WithParamInterface<RefusedInputCase>
{
};

TEST_P(RefusedInputTest, IsRefusedWithAMessage)
{
    const auto exitStatus = parse(GetParam().file, GetParam().arguments);
    ASSERT_TRUE(exitStatus);
    EXPECT_NE(*exitStatus, 0);
    EXPECT_NE(m_err.str().find(GetParam().message), std::string::npos) << m_err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInputTest,
    testing::Values(
        RefusedInputCase{"UnknownSetting", "prot = 3\n", {}, "unknown setting \"prot\""},
        RefusedInputCase{
            "MissingSettingsFile", "", {"--settings", "/nonexistent/lockserver.conf"}, "readable"},
        RefusedInputCase{"PortOutOfRange", "", {"--port", "70000"}, "--port"},
        RefusedInputCase{"WebPortOutOfRange", "", {"--web-port", "70000"}, "--web-port"},
        RefusedInputCase{"CertificateWithoutItsKey", "", {"--certificate", "/etc/ssl/server.pem"}, "--key"},
        RefusedInputCase{"KeyWithoutItsCertificate", "", {"--key", "/etc/ssl/server.key"}, "--certificate"},
        RefusedInputCase{"DurationWithoutAKnownUnit", "", {"--idle-timeout", "5x"}, "unit"},
        RefusedInputCase{"NegativeDuration", "", {"--idle-timeout", "-5"}, "--idle-timeout"},
        RefusedInputCase{"SeatCapNotANumber", "", {"--seats-per-address", "1=x"}, "LOCK=N"},
        RefusedInputCase{
            "NegativeConnectionCap", "", {"--unseated-per-address", "-1"}, "--unseated-per-address"},
        RefusedInputCase{"ReleaseNamesNothing", "", {"release"}, "--session or --lock"},
        RefusedInputCase{"ReleaseNamesBoth", "", {"release", "--session", "1", "--lock", "1"}, "excludes"},
        RefusedInputCase{"DiagnoseOfAnUnknownModel", "", {"diagnose", "host", "--model", "x"}, "--model"}),
    [](const testing::TestParamInfo<RefusedInputCase>& info) { return info.param.name; });

TEST_F(CommandLineTest, VersionIsPrintedAndEndsTheProgram)
{
    EXPECT_EQ(parse("", {"--version"}), 0);
    EXPECT_EQ(m_out.str(), "yelk-lockserver " YELK_VERSION "\n");
}

TEST_F(CommandLineTest, OperatorCommandsTakeTheAdminSocketFromTheSettingsFile)
{
    ASSERT_FALSE(parse("admin-socket = \"/run/test/lockserver.sock\"\n",
                       {"release", "--session", "7", "--block", "10m", "--json"}))
        << m_err.str();
    EXPECT_EQ(invocation().command, Invocation::Command::Release);
    EXPECT_EQ(invocation().session, 7U);
    EXPECT_EQ(invocation().block, 10min);
    EXPECT_TRUE(invocation().json);
    EXPECT_EQ(invocation().adminSocket, std::filesystem::path("/run/test/lockserver.sock"));
}

} // namespace
} // namespace yelk::server
