// The steps of making a link, against whatever may answer on a port: each step says what it found,
// which is all that "yelk-lockserver diagnose" and the client's own errors are worded from.
#include "netclient/FramedLink.h"

#include "NamedCase.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"
#include "TempStore.h"
#include "TestIdentity.h"
#include "netclient/Hello.h"
#include "netclient/NetError.h"
#include "tls/ServerIdentity.h"

#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>

namespace yelk::netclient {
namespace {

using namespace std::chrono_literals;
using yelk::test::PrintTo;
using Link = FramedLink;

std::string_view nameOf(Link::Resolved::Failure failure)
{
    switch (failure) {
    case Link::Resolved::Failure::None:
        return "none";
    case Link::Resolved::Failure::TimedOut:
        return "timed out";
    case Link::Resolved::Failure::NameNotFound:
        return "name not found";
    }
    return "?";
}

std::string_view nameOf(Link::Connected::Failure failure)
{
    switch (failure) {
    case Link::Connected::Failure::None:
        return "none";
    case Link::Connected::Failure::TimedOut:
        return "timed out";
    case Link::Connected::Failure::Refused:
        return "refused";
    case Link::Connected::Failure::Failed:
        return "failed";
    }
    return "?";
}

std::string nameOf(const Link::Handshaken& handshaken)
{
    switch (handshaken.failure) {
    case Link::Handshaken::Failure::None:
        return "none";
    case Link::Handshaken::Failure::TimedOut:
        return "timed out";
    case Link::Handshaken::Failure::Unusable:
        return "unusable";
    case Link::Handshaken::Failure::Tls:
        break;
    }
    switch (handshaken.tls) {
    case tls::HandshakeFailure::NoTls:
        return "no TLS";
    case tls::HandshakeFailure::Closed:
        return "closed";
    case tls::HandshakeFailure::Failed:
        return "TLS failed";
    }
    return "?";
}

std::string nameOf(const Link::Greeted& greeted)
{
    using Failure = Link::Greeted::Failure;
    switch (greeted.failure) {
    case Failure::None:
        return "welcome";
    case Failure::NotTaken:
        return "greeting not taken";
    case Failure::TimedOut:
        return "timed out";
    case Failure::Closed:
        return "closed";
    case Failure::NotLockProtocol:
        return "not the lock protocol";
    case Failure::WelcomedOtherVersion:
        return "welcome of version " + greeted.versions.dump();
    case Failure::UnsupportedVersion:
        return "speaks only " + greeted.versions.dump();
    case Failure::AccessDenied:
        return "access denied: " + greeted.message.value_or("(none)");
    case Failure::Refused:
        return "refused " + greeted.type + ": " + greeted.message.value_or("(none)");
    }
    return "?";
}

// What answers at the address the case gives the link.
class Scene
{
public:
    std::string scripted(test::ScriptedServer::Script script,
                         test::ScriptedServer::Transport transport = test::ScriptedServer::Transport::Tls)
    {
        m_scripted = std::make_unique<test::ScriptedServer>(std::move(script), transport);
        return "127.0.0.1:" + std::to_string(m_scripted->port());
    }
    std::string answering(const protocol::Message& reply)
    {
        return scripted([text = reply.dump()](const protocol::Message&) { return std::optional(text); });
    }
    // A port that takes connections (the kernel completes them) but whose program never reads.
    std::string neverAnswering()
    {
        m_listener.open(asio::ip::tcp::v4());
        m_listener.bind({asio::ip::make_address("127.0.0.1"), 0});
        m_listener.listen();
        return "127.0.0.1:" + std::to_string(m_listener.local_endpoint().port());
    }
    // A loopback port on which nothing listens any more.
    std::string closedPort()
    {
        asio::ip::tcp::acceptor acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0});
        return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
    std::string realServer()
    {
        m_server = std::make_unique<test::ServerProcess>(m_store.path());
        return "127.0.0.1:" + std::to_string(m_server->port());
    }

    // The fingerprint of the certificate the program answering shows, from its own side.
    std::string shownFingerprint()
    {
        if (m_server) {
            const auto logged = m_server->waitForLog(std::regex("SHA-256 fingerprint ([0-9A-F:]{95})"));
            return logged.value_or("(not logged)");
        }
        return tls::fingerprintOfFile(test::testServerIdentity().certificate);
    }

private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_listener{m_io};
    std::unique_ptr<test::ScriptedServer> m_scripted;
    test::TempStore m_store;
    std::unique_ptr<test::ServerProcess> m_server;
};

struct StepCase
{
    std::string name;
    std::function<std::string(Scene&)> scene; // the address to link to
    std::string outcome;                      // "step: what it found"; "hello: welcome" for a link made
    std::chrono::milliseconds timeout = 10s;  // for each step
};

class LinkStepsTest : public testing::TestWithParam<StepCase>
{
};

TEST_P(LinkStepsTest, EachStepNamesWhatItFound)
{
    const StepCase& c = GetParam();
    Scene scene;
    const ServerAddress address = ServerAddress::parse(c.scene(scene));
    const auto deadline = [&c] { return Link::Clock::now() + c.timeout; };
    Link link;

    const Link::Resolved resolved = link.resolve(address, deadline());
    if (resolved.failure != Link::Resolved::Failure::None) {
        EXPECT_EQ("resolve: " + std::string(nameOf(resolved.failure)), c.outcome) << resolved.error.message();
        return;
    }
    ASSERT_FALSE(resolved.endpoints.empty());
    const Link::Connected connected = link.connect(resolved.endpoints, deadline());
    ASSERT_FALSE(connected.attempts.empty());
    if (connected.failure() != Link::Connected::Failure::None) {
        EXPECT_EQ("connect: " + std::string(nameOf(connected.failure())), c.outcome)
            << connected.attempts.back().error.message();
        EXPECT_FALSE(link.isOpen());
        return;
    }
    const Link::Handshaken handshaken = link.handshake(deadline());
    if (handshaken.failure != Link::Handshaken::Failure::None) {
        EXPECT_EQ("handshake: " + nameOf(handshaken), c.outcome) << handshaken.error.message();
        EXPECT_FALSE(link.isOpen());
        return;
    }
    // The certificate shown is the answering program's own, whoever that is: a relay or another
    // program shows its own, not the lock server's.
    EXPECT_EQ(handshaken.fingerprint, scene.shownFingerprint());
    EXPECT_EQ(link.serverFingerprint(), handshaken.fingerprint);
    EXPECT_FALSE(link.channelBinding().empty());

    const Link::Greeted greeted = link.hello(helloMessage("yelk-netclient test", "test"), deadline());
    EXPECT_EQ("hello: " + nameOf(greeted), c.outcome) << greeted.description;
    EXPECT_EQ(link.isOpen(), greeted.failure == Link::Greeted::Failure::None)
        << "a link is kept only when welcomed";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LinkStepsTest,
    testing::Values(
        StepCase{"UnknownName", [](Scene&) { return "no-such-host.invalid:47474"; },
                 "resolve: name not found"},
        StepCase{"ClosedPort", [](Scene& scene) { return scene.closedPort(); }, "connect: refused"},
        StepCase{"ListenerThatNeverAnswers", [](Scene& scene) { return scene.neverAnswering(); },
                 "handshake: timed out", 500ms},
        // A lock server of the first protocol version answers the TLS handshake with a plain-text refusal.
        StepCase{"ListenerWithoutTls",
                 [](Scene& scene) {
                     return scene.scripted(
                         [](const protocol::Message&) { return std::optional<std::string>(); },
                         test::ScriptedServer::Transport::PlainText);
                 },
                 "handshake: no TLS"},
        StepCase{"SilentAfterTls",
                 [](Scene& scene) {
                     return scene.scripted(
                         [](const protocol::Message&) { return std::optional<std::string>(); });
                 },
                 "hello: timed out", 500ms},
        StepCase{"AnswerOutsideTheProtocol",
                 [](Scene& scene) {
                     return scene.scripted(
                         [](const protocol::Message&) { return std::optional<std::string>("HTTP/1.1 400"); });
                 },
                 "hello: not the lock protocol"},
        StepCase{"AnotherProtocolVersion",
                 [](Scene& scene) {
                     protocol::Message refusal =
                         protocol::errorReply(protocol::ErrorCode::UnsupportedVersion, "version 3 only");
                     refusal["supported"] = {3};
                     return scene.answering(refusal);
                 },
                 "hello: speaks only [3]"},
        StepCase{"WelcomeOfTheFirstVersion",
                 [](Scene& scene) {
                     return scene.answering({{"type", "welcome"}, {"protocol", 1}});
                 },
                 "hello: welcome of version 1"},
        StepCase{"WelcomeWithoutVersion",
                 [](Scene& scene) {
                     return scene.answering({{"type", "welcome"}});
                 },
                 "hello: welcome of version null"},
        StepCase{"AccessDenied",
                 [](Scene& scene) {
                     return scene.answering(
                         protocol::errorReply(protocol::ErrorCode::AccessDenied, "192.0.2.1 is blocked"));
                 },
                 "hello: access denied: 192.0.2.1 is blocked"},
        StepCase{"GreetedBack",
                 [](Scene& scene) {
                     return scene.answering({{"type", "hello"}});
                 },
                 "hello: refused hello: (none)"},
        // Another certificate than the real server's, and yet a welcome: only the fingerprint
        // tells this program from the lock server.
        StepCase{"StandInWithAnotherCertificate",
                 [](Scene& scene) {
                     return scene.answering({{"type", "welcome"}, {"protocol", protocol::protocolVersion}});
                 },
                 "hello: welcome"},
        StepCase{"LockServer", [](Scene& scene) { return scene.realServer(); }, "hello: welcome"}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// A console's link goes the same steps by one deadline; what stops it is the step's outcome in
// the client's words.
TEST(FramedLinkOpenTest, StopsAtTheFirstFailingStepWithinItsDeadline)
{
    Scene scene;
    const ServerAddress address = ServerAddress::parse(scene.neverAnswering());
    Link link;
    const auto started = Link::Clock::now();
    try {
        link.open(address, helloMessage("yelk-netclient test", "test"), started + 300ms);
        ADD_FAILURE() << "no NetError";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::Unreachable) << error.what();
        EXPECT_NE(std::string(error.what()).find("did not finish the TLS handshake in time"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_LT(Link::Clock::now() - started, 5s);
    EXPECT_FALSE(link.isOpen());
}

} // namespace
} // namespace yelk::netclient
