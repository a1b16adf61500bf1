// The diagnose command's checks against real and scripted servers on loopback.
#include "server/tools/Diagnosis.h"
#include "netclient/LockClient.h"
#include "protocol/FrameParser.h"
#include "protocol/Message.h"
#include "server/tools/OperatorCommands.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "EarlierStores.h"
#include "NamedCase.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using server::DiagnosisStep;
using Check = DiagnosisStep::Check;
using Outcome = DiagnosisStep::Outcome;

// A stand-in server answering every request with reply.
std::unique_ptr<ScriptedServer>
answering(const protocol::Message& reply,
          ScriptedServer::Transport transport = ScriptedServer::Transport::Tls)
{
    return std::make_unique<ScriptedServer>([reply](const protocol::Message&) { return reply.dump(); },
                                            transport);
}

// A loopback port on which nothing listens any more.
std::uint16_t closedPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

class DiagnosisTest : public testing::Test
{
public: // the cases' scenes set it up
    // The real server, on a store whose classic lock has seats seats.
    ServerProcess& server(std::int32_t seats = 5)
    {
        if (!m_server) {
            store::LockStore locks(m_temp.path());
            store::LockUpdate update;
            update.ntUser = seats;
            locks.updateLock(classicSlot, update);
            m_server = std::make_unique<ServerProcess>(m_temp.path());
        }
        return *m_server;
    }
    std::string serverText() { return "127.0.0.1:" + std::to_string(server().port()); }

    TempStore m_temp;
    std::unique_ptr<ServerProcess> m_server;
    std::vector<std::unique_ptr<netclient::LockClient>> m_holders;
    std::unique_ptr<ScriptedServer> m_peer;
};

struct CauseCase
{
    std::string name;
    // Sets the scene; the server text to diagnose.
    std::function<std::string(DiagnosisTest&)> scene;
    std::optional<std::string> key;
    Check failing;
    std::int16_t status;
    std::string finding; // a part of the failing step's sentence
};

class DiagnosisCauseTest : public DiagnosisTest, public testing::WithParamInterface<CauseCase>
{
};

TEST_P(DiagnosisCauseTest, NamesTheCauseAndTheConsolesStatus)
{
    const CauseCase& cause = GetParam();
    server::DiagnosisOptions options;
    options.key = cause.key;
    const auto steps = server::diagnose(cause.scene(*this), options);
    ASSERT_FALSE(steps.empty());
    const DiagnosisStep& last = steps.back();
    EXPECT_EQ(last.outcome, Outcome::Failed) << last.finding;
    EXPECT_EQ(last.check, cause.failing) << server::checkName(last.check) << ": " << last.finding;
    EXPECT_EQ(last.status, cause.status) << last.finding;
    EXPECT_NE(last.finding.find(cause.finding), std::string::npos) << last.finding;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        EXPECT_EQ(steps[i].outcome, Outcome::Passed) << steps[i].finding;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DiagnosisCauseTest,
    testing::Values(
        CauseCase{"ClosedPort", [](DiagnosisTest&) { return "127.0.0.1:" + std::to_string(closedPort()); },
                  std::nullopt, Check::Connection, 5, "Nothing accepts connections"},
        CauseCase{"WrongProtocolVersion",
                  [](DiagnosisTest& test) {
                      protocol::Message refusal = protocol::errorReply(
                          protocol::ErrorCode::UnsupportedVersion, "This server speaks protocol version 2");
                      refusal["supported"] = {3};
                      test.m_peer = answering(refusal);
                      return "127.0.0.1:" + std::to_string(test.m_peer->port());
                  },
                  std::nullopt, Check::Protocol, 6, "speaks protocol version [3]"},
        CauseCase{"WelcomeOfTheFirstVersion",
                  [](DiagnosisTest& test) {
                      test.m_peer = answering({{"type", "welcome"}, {"protocol", 1}});
                      return "127.0.0.1:" + std::to_string(test.m_peer->port());
                  },
                  std::nullopt, Check::Protocol, 6, "speaks protocol version 1"},
        CauseCase{"ServerWithoutTls",
                  [](DiagnosisTest& test) {
                      test.m_peer = answering({{"type", "welcome"}}, ScriptedServer::Transport::PlainText);
                      return "127.0.0.1:" + std::to_string(test.m_peer->port());
                  },
                  std::nullopt, Check::Tls, 6, "does not speak TLS: it is a lock server of an older version"},
        CauseCase{"RefusalShownEscaped",
                  [](DiagnosisTest& test) {
                      test.m_peer = answering(protocol::errorReply(protocol::ErrorCode::AccessDenied,
                                                                   "blocked\u202e\x1b[2J\xC2\x85"));
                      return "127.0.0.1:" + std::to_string(test.m_peer->port());
                  },
                  std::nullopt, Check::Protocol, 5,
                  R"(refuses this computer: blocked\u202e\u001b[2J\u0085.)"},
        CauseCase{"NotALockServer",
                  [](DiagnosisTest& test) {
                      test.m_peer = answering({{"type", "hello"}});
                      return "127.0.0.1:" + std::to_string(test.m_peer->port());
                  },
                  std::nullopt, Check::Protocol, 5, "refused the handshake"},
        CauseCase{"FullLock",
                  [](DiagnosisTest& test) {
                      test.server(1);
                      auto holder = std::make_unique<netclient::LockClient>();
                      holder->connect(test.server().address());
                      holder->open(locks::Model::Classic);
                      holder->login(readWriteKey);
                      test.m_holders.push_back(std::move(holder));
                      return test.serverText();
                  },
                  readWriteKey, Check::Seats, 7, "1 network seats, 1 in use: no seat is free"},
        CauseCase{"WrongKey", [](DiagnosisTest& test) { return test.serverText(); }, "0123456789ABCDEF",
                  Check::Login, 2, "The key opens none"},
        CauseCase{"UnknownName", [](DiagnosisTest&) { return "no-such-host.invalid:47474"; }, std::nullopt,
                  Check::NameLookup, 5, "no-such-host.invalid"},
        CauseCase{"BadAddress", [](DiagnosisTest&) { return "127.0.0.1:99999"; }, std::nullopt,
                  Check::Address, 5, "port number"}),
    [](const testing::TestParamInfo<CauseCase>& info) { return info.param.name; });

// The command as an operator runs it, the key piped to its input.
struct KeyInputCase
{
    std::string name;
    std::string input;
    int exitStatus;
    std::string outcome; // of the login check
    std::string finding; // a part of the login check's line
};

class DiagnoseKeyInput : public DiagnosisTest, public testing::WithParamInterface<KeyInputCase>
{
};

TEST_P(DiagnoseKeyInput, TriesTheFirstLineAsTheKey)
{
    const KeyInputCase& c = GetParam();
    server::Invocation invocation;
    invocation.command = server::Invocation::Command::Diagnose;
    invocation.server = serverText();
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;

    EXPECT_EQ(server::runOperatorCommand(invocation, in, out, err), c.exitStatus) << out.str();

    EXPECT_EQ(err.str(), "") << "piped input is read without a prompt";
    const std::string text = out.str();
    const std::string login = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_TRUE(login.starts_with("  " + c.outcome + " ")) << text;
    EXPECT_NE(login.find(" login "), std::string::npos) << text;
    EXPECT_NE(login.find(c.finding), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Input, DiagnoseKeyInput,
    testing::Values(
        KeyInputCase{"RightKey", readWriteKey + "\n", 0, "passed",
                     "The key opens lock 1 with the readwrite key"},
        KeyInputCase{"RightKeyWithoutNewline", readWriteKey, 0, "passed", "The key opens lock 1"},
        KeyInputCase{"RightKeyAmidBlanks", " \t" + readWriteKey + " \r\n", 0, "passed",
                     "The key opens lock 1"},
        KeyInputCase{"OnlyTheFirstLine", readWriteKey + "\n0123456789ABCDEF\n", 0, "passed",
                     "The key opens lock 1"},
        KeyInputCase{"WrongKey", "0123456789ABCDEF\n", 1, "FAILED", "status 2  The key opens none"},
        KeyInputCase{"EmptyInput", "", 0, "skipped", "No key was given on standard input"},
        KeyInputCase{"BlankFirstLine", "  \r\n" + readWriteKey + "\n", 0, "skipped", "No key was given"}),
    [](const testing::TestParamInfo<KeyInputCase>& info) { return info.param.name; });

TEST_F(DiagnosisTest, FirstLineNamesTheModelWithItsArticle)
{
    for (const auto& [model, named] :
         {std::pair{locks::Model::Classic, "as a console opening a classic lock:"},
          std::pair{locks::Model::Ombrix, "as a console opening an ombrix lock:"}}) {
        server::Invocation invocation;
        invocation.command = server::Invocation::Command::Diagnose;
        invocation.server = serverText();
        invocation.model = model;
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        server::runOperatorCommand(invocation, in, out, err);
        const std::string text = out.str();
        EXPECT_NE(text.substr(0, text.find('\n')).find(named), std::string::npos) << text;
    }
}

TEST_F(DiagnosisTest, AWorkingServerPassesEveryCheckAndGivesTheSeatBack)
{
    server::DiagnosisOptions options;
    options.key = readWriteKey;
    const auto steps = server::diagnose(serverText(), options);
    ASSERT_EQ(steps.size(), 7U);
    for (const DiagnosisStep& step : steps) {
        EXPECT_EQ(step.outcome, Outcome::Passed) << server::checkName(step.check) << ": " << step.finding;
        EXPECT_EQ(step.status, 0);
    }
    // The fingerprint an operator compares with the server's log.
    const std::string log = server().log();
    std::smatch logged;
    ASSERT_TRUE(std::regex_search(log, logged, std::regex("SHA-256 fingerprint ([0-9A-F:]{95})"))) << log;
    EXPECT_EQ(steps[3].check, Check::Tls);
    EXPECT_NE(steps[3].finding.find("fingerprint is " + logged[1].str()), std::string::npos)
        << steps[3].finding;
    EXPECT_NE(steps.back().finding.find("lock 1 with the readwrite key"), std::string::npos)
        << steps.back().finding;
    EXPECT_NE(
        steps.back().finding.find("It is a published default key, so anyone may open the lock with it: "
                                  "give the lock its own keys with \"yelk-lockadmin set 1 --keys-file -\""),
        std::string::npos)
        << steps.back().finding;

    netclient::LockClient client;
    client.connect(server().address());
    EXPECT_EQ(client.open(locks::Model::Classic).front().onLineUsers, 0);
}

// What the login check says of the key that opened the lock, besides that it did.
struct KeyNoteCase
{
    std::string name;
    std::string key;
    bool setEarlier;  // set as stores held keys before they kept lengths, which allowed short ones
    std::string note; // empty: the finding warns of nothing
};

class DiagnosisKeyNote : public DiagnosisTest, public testing::WithParamInterface<KeyNoteCase>
{
};

TEST_P(DiagnosisKeyNote, WarnsOfKeysAnyoneMayKnowOrGuess)
{
    const KeyNoteCase& c = GetParam();
    store::LockStore store(m_temp.path());
    if (c.setEarlier)
        setEarlierKey(m_temp.path(), classicSlot, locks::KeyRole::ReadWrite, c.key);
    else
        store.setKey(classicSlot, {locks::KeyRole::ReadWrite, c.key});
    server::DiagnosisOptions options;
    options.key = c.key;
    const auto steps = server::diagnose(serverText(), options);
    const std::string& finding = steps.back().finding;
    ASSERT_EQ(steps.back().outcome, Outcome::Passed) << finding;
    if (c.note.empty()) {
        EXPECT_EQ(finding.find(" It is "), std::string::npos) << finding;
    } else {
        EXPECT_NE(finding.find(c.note), std::string::npos) << finding;
        EXPECT_NE(finding.find("yelk-lockadmin set 1 --keys-file -"), std::string::npos) << finding;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DiagnosisKeyNote,
    testing::Values(KeyNoteCase{"OwnKey", "0123456789ABCDEF0123", false, ""},
                    KeyNoteCase{"OwnKeySetBeforeLengthsWereKept", "0123456789ABCDEF0123", true, ""},
                    KeyNoteCase{"ShortKeySetBefore", "ABCD", true,
                                "It is a short key (4 hexadecimal digits, under 16), which can be guessed"}),
    [](const testing::TestParamInfo<KeyNoteCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::test
