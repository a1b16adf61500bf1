// Hostile message content against the real lock server on loopback: numbers beyond what their
// fields hold, and text made to forge or garble the server's log and the operator's views.
#include "RawPeer.h"

#include "protocol/ScramExchange.h"
#include "store/LockStore.h"

#include "DefaultLocks.h"
#include "NamedCase.h"
#include "ServerProcess.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <regex>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

class HostileInputTest : public testing::Test
{
protected:
    // The next reply to request, sent as it is.
    static std::optional<protocol::Message> call(RawPeer& peer, std::string_view request)
    {
        peer.sendBytes(protocol::encodeFrame(request));
        return peer.receive();
    }
    static std::string typeOf(const std::optional<protocol::Message>& reply)
    {
        if (!reply)
            return "no reply";
        const std::string_view type = protocol::messageTypeOf(*reply);
        return type == "error" ? "error " + reply->value("code", "") : std::string(type);
    }
    // Hello, open and login: the peer holds a challenge.
    static void challenge(RawPeer& peer)
    {
        ASSERT_EQ(typeOf(call(peer, R"({"type":"hello","protocol":2})")), "welcome");
        ASSERT_EQ(typeOf(call(peer, R"({"type":"open","model":"classic"})")), "opened");
        ASSERT_EQ(typeOf(call(peer, R"({"type":"login","nonce":"abc","channelBinding":"tls-exporter"})")),
                  "challenge");
    }

    TempStore m_temp;
    ServerProcess m_server{m_temp.path()};
};

// How far a connection has come before the request of a case.
enum class Stage
{
    Connected,
    Greeted,
    Challenged,
    Seated,
    Operator, // the request goes to the admin socket
};

struct NumberCase
{
    std::string name;
    Stage stage;
    std::string request; // the number as text, as a client may write it
};

class NumberRangeTest : public HostileInputTest, public testing::WithParamInterface<NumberCase>
{
protected:
    // What a request could change: the lock in the store, the seats and sessions, the blocks.
    struct Served
    {
        locks::Lock lock;
        protocol::Message sessions;
        bool operator==(const Served&) const = default;
    };
    Served served()
    {
        const protocol::Message report =
            adminRequest(m_server.adminSocket(), R"({"type":"sessions"})").value();
        protocol::Message sessions = protocol::Message::array();
        for (const protocol::Message& session : report.at("sessions"))
            sessions.push_back({session.at("session"), session.at("lock"), session.at("role")});
        return {*store::LockStore(m_temp.path()).lock(classicSlot),
                {{"locks", report.at("locks")}, {"sessions", sessions}, {"blocked", report.at("blocked")}}};
    }
    void reach(RawPeer& peer, Stage stage)
    {
        if (stage == Stage::Seated) {
            ASSERT_EQ(typeOf(peer.login(readWriteKey)), "loggedIn");
        } else if (stage == Stage::Challenged) {
            challenge(peer);
        } else if (stage == Stage::Greeted) {
            ASSERT_EQ(typeOf(call(peer, R"({"type":"hello","protocol":2})")), "welcome");
        }
    }
};

TEST_P(NumberRangeTest, IsRefusedAndChangesNothing)
{
    const NumberCase& c = GetParam();
    RawPeer holder(m_server.port()); // a seated session, for a release to reach
    ASSERT_EQ(typeOf(holder.login(readWriteKey)), "loggedIn");
    RawPeer peer(m_server.port());
    reach(peer, c.stage);
    const Served before = served();

    if (c.stage == Stage::Operator) {
        const auto reply = adminRequest(m_server.adminSocket(), c.request);
        EXPECT_EQ(typeOf(reply), "error malformed");
        EXPECT_NE(reply.value_or(protocol::Message())["message"].dump().find("whole number from"),
                  std::string::npos);
    } else {
        const auto reply = call(peer, c.request);
        EXPECT_EQ(typeOf(reply), "error invalidData");
        EXPECT_NE(reply.value_or(protocol::Message())["message"].dump().find("whole number from"),
                  std::string::npos);
        // The connection is kept, in the state it was in.
        if (c.stage == Stage::Connected)
            EXPECT_EQ(typeOf(call(peer, R"({"type":"hello","protocol":2})")), "welcome");
        else
            EXPECT_EQ(typeOf(call(peer, R"({"type":"ping"})")), "pong");
    }
    EXPECT_EQ(served(), before);
}

const std::string above63Bits = "9223372036854775808";   // 2^63
const std::string all64Bits = "18446744073709551615";    // 2^64-1: -1 once wrapped
const std::string below63Bits = "-9223372036854775809";  // -2^63-1
const std::string beyond64Bits = "18446744073709551617"; // 2^64+1

std::string hello(const std::string& number)
{
    return R"({"type":"hello","protocol":)" + number + "}";
}
std::string open(const std::string& number)
{
    return R"({"type":"open","model":"classic","lock":)" + number + "}";
}
std::string proof(const std::string& number)
{
    return R"({"type":"proof","proofs":[{"lock":)" + number +
           R"(,"role":"readwrite","proof":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}]})";
}
std::string write(const std::string& cell, const std::string& number)
{
    return R"({"type":"write","cell":")" + cell + R"(","value":)" + number + "}";
}
// A release of the seated session's lock, which a wrong block length must not let through.
std::string releaseBlocking(const std::string& number)
{
    return R"({"type":"release","lock":1,"blockSeconds":)" + number + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Fields, NumberRangeTest,
    testing::Values(
        NumberCase{"HelloProtocolAbove63Bits", Stage::Connected, hello(above63Bits)},
        NumberCase{"HelloProtocolAll64Bits", Stage::Connected, hello(all64Bits)},
        NumberCase{"HelloProtocolBelow63Bits", Stage::Connected, hello(below63Bits)},
        NumberCase{"HelloProtocolExponent", Stage::Connected, hello("1e10")},
        NumberCase{"HelloProtocolFraction", Stage::Connected, hello("1.5")},
        NumberCase{"HelloProtocolZero", Stage::Connected, hello("0")},
        NumberCase{"HelloProtocolPast31Bits", Stage::Connected, hello("2147483648")},
        NumberCase{"OpenLockAbove63Bits", Stage::Greeted, open(above63Bits)},
        NumberCase{"OpenLockAll64Bits", Stage::Greeted, open(all64Bits)},
        NumberCase{"OpenLockBelow63Bits", Stage::Greeted, open(below63Bits)},
        NumberCase{"OpenLockExponent", Stage::Greeted, open("1e0")},
        NumberCase{"OpenLockFraction", Stage::Greeted, open("1.5")},
        NumberCase{"OpenLockZero", Stage::Greeted, open("0")},
        NumberCase{"ProofLockAbove63Bits", Stage::Challenged, proof(above63Bits)},
        NumberCase{"ProofLockAll64Bits", Stage::Challenged, proof(all64Bits)},
        NumberCase{"ProofLockBelow63Bits", Stage::Challenged, proof(below63Bits)},
        NumberCase{"ProofLockBeyond64Bits", Stage::Challenged, proof(beyond64Bits)},
        NumberCase{"ProofLockFraction", Stage::Challenged, proof("1.5")},
        NumberCase{"WriteCounterAbove63Bits", Stage::Seated, write("counter", above63Bits)},
        NumberCase{"WriteCounterAll64Bits", Stage::Seated, write("counter", all64Bits)},
        NumberCase{"WriteTimerBelow63Bits", Stage::Seated, write("timer", below63Bits)},
        NumberCase{"WriteCounterExponent", Stage::Seated, write("counter", "1e10")},
        NumberCase{"WriteTimerFraction", Stage::Seated, write("timer", "1.5")},
        NumberCase{"WriteCounterPast31Bits", Stage::Seated, write("counter", "2147483648")},
        NumberCase{"WriteTimerBelow31Bits", Stage::Seated, write("timer", "-2147483649")},
        NumberCase{"WriteSeatsOneOnceCut", Stage::Seated, write("ntUser", "4294967297")},
        NumberCase{"ReleaseSessionAbove63Bits", Stage::Operator,
                   R"({"type":"release","session":)" + above63Bits + "}"},
        NumberCase{"ReleaseSessionAll64Bits", Stage::Operator,
                   R"({"type":"release","session":)" + all64Bits + "}"},
        NumberCase{"ReleaseSessionBelow63Bits", Stage::Operator,
                   R"({"type":"release","session":)" + below63Bits + "}"},
        NumberCase{"ReleaseSessionZero", Stage::Operator, R"({"type":"release","session":0})"},
        NumberCase{"ReleaseSessionExponent", Stage::Operator, R"({"type":"release","session":1e0})"},
        NumberCase{"ReleaseLockAll64Bits", Stage::Operator, R"({"type":"release","lock":)" + all64Bits + "}"},
        NumberCase{"ReleaseLockBeyond64Bits", Stage::Operator,
                   R"({"type":"release","lock":)" + beyond64Bits + "}"},
        NumberCase{"ReleaseLockZero", Stage::Operator, R"({"type":"release","lock":0})"},
        NumberCase{"ReleaseLockFraction", Stage::Operator, R"({"type":"release","lock":1.5})"},
        NumberCase{"ReleaseBlockExponent", Stage::Operator, releaseBlocking("1e10")},
        NumberCase{"ReleaseBlockAbove63Bits", Stage::Operator, releaseBlocking(above63Bits)},
        NumberCase{"ReleaseBlockPastAYearAndADay", Stage::Operator, releaseBlocking("31622401")},
        NumberCase{"ReleaseBlockNegative", Stage::Operator, releaseBlocking("-1")},
        NumberCase{"ReleaseBlockFraction", Stage::Operator, releaseBlocking("1.5")}),
    [](const testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

TEST_F(HostileInputTest, ClientTextReachesTheLogAndTheSessionsViewEscaped)
{
    // Described with a right-to-left override (as bytes), a line separator, a next line, a
    // terminal escape and a NUL (as JSON escapes).
    RawPeer described(m_server.port());
    EXPECT_EQ(typeOf(call(described, R"({"type":"hello","protocol":2,"client":"evil)"
                                     "\xE2\x80\xAE"
                                     R"(gpj.exe","host":"desk\u2028forged line",)"
                                     R"("process":"yelk\u0085\u001b[2J\u0000sarnet"})")),
              "welcome");
    const auto unknown = call(described, R"({"type":"tele\u202eport)"
                                         "\xE2\x80\xA9"
                                         R"("})");
    ASSERT_EQ(typeOf(unknown), "error unknownMessage");
    const std::string unknownText = (*unknown)["message"];

    // Proofs in messages the parser refuses, each ending its connection.
    const std::string secretProof = "UHJvb2ZUaGF0TXVzdE5vdEJlTG9nZ2Vk";
    const std::string proofStart = R"({"type":"proof","proofs":[{"lock":1,"role":"readwrite","proof":")";
    for (const std::string& malformed : {proofStart + secretProof + "\x01\"}]}",
                                         proofStart + secretProof + "\xFF\"}]}", proofStart + secretProof}) {
        RawPeer prover(m_server.port());
        challenge(prover);
        EXPECT_EQ(typeOf(call(prover, malformed)), "error malformed");
    }
    // A proof entry naming a type of its own, which an error message names.
    RawPeer nested(m_server.port());
    challenge(nested);
    EXPECT_EQ(typeOf(call(nested, R"({"type":"proof","proofs":[{"type":"x\u202e\u2066"}]})")),
              "error malformed");
    // Not UTF-8 in a description.
    RawPeer invalid(m_server.port());
    EXPECT_EQ(typeOf(call(invalid, "{\"type\":\"hello\",\"protocol\":1,\"host\":\"desk\xC3\x28\xFF\"}")),
              "error malformed");

    ChildProcess table({YELK_LOCKSERVER_PATH, "sessions", "--admin-socket", m_server.adminSocket().string()},
                       ChildProcess::Capture::Output);
    table.finish();
    ChildProcess json(
        {YELK_LOCKSERVER_PATH, "sessions", "--json", "--admin-socket", m_server.adminSocket().string()},
        ChildProcess::Capture::Output);
    json.finish();
    ASSERT_TRUE(m_server.waitForLog(std::regex("not valid UTF-8"))); // the last client's

    const std::string log = m_server.log();

    const std::pair<std::string, std::string> shown[] = {{"log", log},
                                                         {"sessions", table.captured()},
                                                         {"sessions --json", json.captured()},
                                                         {"reply", unknownText}};
    const std::string raw[] = {"\xE2\x80\xAE", "\xE2\x80\xA8", "\xE2\x80\xA9",       "\xE2\x81\xA6",
                               "\xC2\x85",     "\x1b",         std::string(1, '\0'), "\x01",
                               "\xC3\x28",     "\xFF",         secretProof};
    for (const auto& [where, text] : shown) {
        for (const std::string& bytes : raw)
            EXPECT_EQ(text.find(bytes), std::string::npos)
                << where << " holds " << testing::PrintToString(bytes) << ":\n"
                << text;
    }
    for (const std::string escaped :
         {R"(evil\u202egpj.exe)", R"(desk\u2028forged line)", R"(yelk\u0085\u001b[2J\u0000sarnet)",
          R"(x\u202e\u2066 message)", "not valid UTF-8: a bad sequence at byte",
          "not valid JSON: a syntax error at byte"})
        EXPECT_NE(log.find(escaped), std::string::npos) << escaped << " not in\n" << log;
    EXPECT_NE(table.captured().find(R"(desk\u2028forged line)"), std::string::npos) << table.captured();
    EXPECT_NE(table.captured().find(R"(yelk\u0085\u001b[2J\u0000sarnet)"), std::string::npos)
        << table.captured();
    EXPECT_NE(json.captured().find(R"(evil\\u202egpj.exe)"), std::string::npos) << json.captured();
    EXPECT_NE(unknownText.find(R"(tele\u202eport\u2029)"), std::string::npos) << unknownText;
}

} // namespace
} // namespace yelk::test
