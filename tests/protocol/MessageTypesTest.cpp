#include "protocol/Reply.h"
#include "protocol/Request.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <functional>

namespace yelk::protocol {
namespace {

using yelk::test::PrintTo;

std::vector<std::uint8_t> bytes(std::size_t size, std::uint8_t value)
{
    return std::vector<std::uint8_t>(size, value);
}

// Fills the whole digest with one value, so two proofs in a list stay different and a swap would
// be noticed.
auth::Digest digest(std::uint8_t value)
{
    auth::Digest d{};
    d.fill(value);
    return d;
}

// Uses the smallest salt and the fewest iterations allowed, because parseReply refuses weaker
// challenges and the round trip would then end in RefusedChallenge.
LoginCandidate candidate(std::int64_t slot, locks::KeyRole role)
{
    return {slot, role, bytes(minSaltSize, 7), minIterations};
}

// Picks values that are easily damaged on the way: text outside ASCII, a negative counter and the
// largest 32-bit timer. The fields not set here keep their defaults and have to come back as such.
locks::Lock sampleLock()
{
    locks::Lock lock;
    lock.slot = 3;
    lock.model = locks::Model::Classic;
    lock.serialNumber = "SN-1";
    lock.dataPartition = "héllo";
    lock.counter = -5;
    lock.timer = 2147483647;
    lock.ntUser = 4;
    lock.ntUserMax = 10;
    return lock;
}

// Each message as one of its two ends writes it: its frame, taken apart by the other end, gives the
// same message back.
struct RoundTripCase
{
    std::string name;
    // The outer variant says which end sends the message and so which parser reads it. The type
    // inside can't tell, because Bye is both a request and a reply.
    std::variant<Request, Reply> message;
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(RoundTripTest, ParsesBackWhatWasEncoded)
{
    const RoundTripCase& c = GetParam();
    if (const auto* request = std::get_if<Request>(&c.message)) {
        // encode gives the whole frame, while the parsers take only the payload, hence the cut at
        // frameHeaderSize.
        const std::string frame = encode(*request);
        EXPECT_EQ(parseRequest(std::string_view(frame).substr(frameHeaderSize)), *request);
    } else {
        const Reply& reply = std::get<Reply>(c.message);
        const std::string frame = encode(reply);
        EXPECT_EQ(parseReply(std::string_view(frame).substr(frameHeaderSize)), reply);
    }
}

// Optional parts appear both filled and empty, as a token of 40 bytes and none, or a slot of 12
// and none, so that an absent field does not come back as an empty or zero one. An unknown request
// keeps its type text, "teleport", and a write whose value is nullopt stays without a value. A new
// message type needs a case here, as nothing in the suite adds one by itself.
INSTANTIATE_TEST_SUITE_P(
    EveryType, RoundTripTest,
    testing::Values(
        RoundTripCase{"Hello", Request{Hello{protocolVersion, "yelk-netclient", "host-1", "console"}}},
        RoundTripCase{"HelloUnnamed", Request{Hello{protocolVersion, "", "", ""}}},
        RoundTripCase{"OpenModel", Request{Open{locks::Model::Ombrix, std::nullopt}}},
        RoundTripCase{"OpenSlot", Request{Open{locks::Model::Classic, 12}}},
        RoundTripCase{"Login", Request{Login{"bm9uY2U=", std::string(channelBindingType)}}},
        RoundTripCase{"ProofWithToken", Request{Proof{"cD10bHMtZXhwb3J0ZXIsLA==",
                                                      {{1, locks::KeyRole::ReadWrite, digest(1)},
                                                       {1, locks::KeyRole::Read, digest(2)}},
                                                      bytes(40, 9)}}},
        RoundTripCase{"ProofWithoutToken", Request{Proof{"c", {}, std::nullopt}}},
        RoundTripCase{"Read", Request{Read{}}},
        RoundTripCase{"WriteText", Request{Write{locks::Cell::DataPartition, locks::CellValue{"ü \"q\""}}}},
        RoundTripCase{"WriteNumber", Request{Write{locks::Cell::Counter, locks::CellValue{-2147483647 - 1}}}},
        RoundTripCase{"WriteValueNoCellHolds", Request{Write{locks::Cell::Timer, std::nullopt}}},
        RoundTripCase{"Ping", Request{Ping{}}}, RoundTripCase{"Bye", Request{Bye{}}},
        RoundTripCase{"UnknownRequest", Request{UnknownRequest{"teleport"}}},
        RoundTripCase{"Welcome", Reply{Welcome{protocolVersion, "yelk-lockserver"}}},
        RoundTripCase{"WelcomeWithoutVersion", Reply{Welcome{std::nullopt, ""}}},
        RoundTripCase{"Opened", Reply{Opened{locks::Model::Ombrix, {{2, 5, 1}, {9, 0, 0}}}}},
        RoundTripCase{"OpenedNothing", Reply{Opened{std::nullopt, {}}}},
        RoundTripCase{"Challenge", Reply{Challenge{"abcdef",
                                                   std::string(channelBindingType),
                                                   {candidate(1, locks::KeyRole::ReadWrite),
                                                    candidate(1, locks::KeyRole::Read)}}}},
        RoundTripCase{"LoggedInWithToken",
                      Reply{LoggedIn{4, locks::KeyRole::User, bytes(32, 3), 5, 2, bytes(40, 1)}}},
        RoundTripCase{"LoggedInWithoutToken",
                      Reply{LoggedIn{4, locks::KeyRole::Read, bytes(32, 3), 1, 1, std::nullopt}}},
        RoundTripCase{"Lock", Reply{LockState{sampleLock(), 2}}}, RoundTripCase{"Written", Reply{Written{}}},
        RoundTripCase{"Pong", Reply{Pong{}}}, RoundTripCase{"ByeReply", Reply{Bye{}}},
        RoundTripCase{"ErrorTryLater", Reply{ErrorReply{ErrorCode::TryLater, "wait", 1500, {}}}},
        RoundTripCase{"ErrorUnsupportedVersion",
                      Reply{ErrorReply{ErrorCode::UnsupportedVersion, "old", std::nullopt, {2}}}},
        RoundTripCase{"ErrorBare", Reply{ErrorReply{std::nullopt, std::nullopt, std::nullopt, {}}}}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The server's read fast path compares payloads with what the client sends for a read.
TEST(MessageTypes, ReadIsSentInTheSpellingTheServerTakesAsItIs)
{
    // The text is compared exactly, so a space, another field or a changed spelling fails here
    // even though it would still parse as a read.
    EXPECT_EQ(payloadOf(Read{}.toMessage()), R"({"type":"read"})");
}

// The server's write fast path reads a write spelled as the client sends it exactly as the general
// path would, and leaves every other spelling to the general path, which parses or refuses it.
struct PlainWriteCase
{
    std::string name;
    std::string payload;
    std::optional<Write> plain; // none: left to the general path
};

class PlainWriteTest : public testing::TestWithParam<PlainWriteCase>
{
};

TEST_P(PlainWriteTest, ReadsTheClientsSpellingAsTheGeneralPathDoes)
{
    const PlainWriteCase& test = GetParam();
    const std::optional<Write> plain = Write::fromPlain(test.payload);
    EXPECT_EQ(plain, test.plain);
    if (plain) {
        EXPECT_EQ(*plain, Write::parse(decodeMessage(test.payload)));
    }
}

PlainWriteCase clientSpelling(std::string name, locks::Cell cell, std::int32_t value)
{
    const Write write{cell, value};
    return {std::move(name), payloadOf(write.toMessage()), write};
}

PlainWriteCase leftAlone(std::string name, std::string payload)
{
    return {std::move(name), std::move(payload), std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
    MessageTypes, PlainWriteTest,
    testing::Values(clientSpelling("Counter", locks::Cell::Counter, 42),
                    clientSpelling("Timer", locks::Cell::Timer, 0),
                    clientSpelling("NtUser", locks::Cell::NtUser, 3),
                    clientSpelling("DataPartition", locks::Cell::DataPartition, -7),
                    clientSpelling("Largest", locks::Cell::Counter, 2147483647),
                    clientSpelling("Smallest", locks::Cell::Counter, -2147483647 - 1),
                    leftAlone("Text",
                              payloadOf(Write{locks::Cell::DataPartition, std::string("7")}.toMessage())),
                    leftAlone("BeyondInt32", R"({"cell":"counter","type":"write","value":2147483648})"),
                    leftAlone("BelowInt32", R"({"cell":"counter","type":"write","value":-2147483649})"),
                    leftAlone("LeadingZero", R"({"cell":"counter","type":"write","value":07})"),
                    leftAlone("MinusZero", R"({"cell":"counter","type":"write","value":-0})"),
                    leftAlone("LoneMinus", R"({"cell":"counter","type":"write","value":-})"),
                    leftAlone("NoValue", R"({"cell":"counter","type":"write","value":})"),
                    leftAlone("Fraction", R"({"cell":"counter","type":"write","value":1.5})"),
                    leftAlone("Exponent", R"({"cell":"counter","type":"write","value":1e3})"),
                    leftAlone("Spaces", R"({"cell":"counter","type":"write","value": 1})"),
                    leftAlone("OtherOrder", R"({"type":"write","cell":"counter","value":1})"),
                    leftAlone("ExtraField", R"({"cell":"counter","type":"write","value":1,"x":1})"),
                    leftAlone("UnknownCell", R"({"cell":"serial","type":"write","value":1})"),
                    leftAlone("EscapedName", R"({"cell":"count\u0065r","type":"write","value":1})"),
                    leftAlone("Unterminated", R"({"cell":"counter)"), leftAlone("Empty", ""),
                    leftAlone("OtherType", R"({"cell":"counter","type":"read","value":1})")),
    [](const testing::TestParamInfo<PlainWriteCase>& info) { return info.param.name; });

// A payload each end must refuse: the error a request costs is the server's to report, so its words
// stay as they were.
struct MalformedCase
{
    std::string name;
    std::string payload;
    // Chooses the parser: parseReply when true, as a client reads, and parseRequest when false, as
    // the server reads.
    bool isReply = false;
    std::string fault;             // part of the ProtocolError's text
    bool invalidNumber = false;    // InvalidNumber: costs only the request
    bool refusedChallenge = false; // RefusedChallenge: a challenge a client must not follow
};

class MalformedMessageTest : public testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedMessageTest, IsRefusedWithItsFault)
{
    const MalformedCase& c = GetParam();
    try {
        if (c.isReply)
            parseReply(std::string_view(c.payload));
        else
            parseRequest(std::string_view(c.payload));
        // Leaves the test at once; an exception that is not a ProtocolError isn't caught below and
        // fails the case as well.
        FAIL() << "accepted";
    } catch (const ProtocolError& error) {
        EXPECT_NE(std::string_view(error.what()).find(c.fault), std::string_view::npos) << error.what();
        // Compared in both directions: a marked case must throw InvalidNumber, and an unmarked one
        // must not, so a fault that should cost more than the request can't slip into the milder
        // kind. The next check does the same for RefusedChallenge.
        EXPECT_EQ(dynamic_cast<const InvalidNumber*>(&error) != nullptr, c.invalidNumber) << error.what();
        EXPECT_EQ(dynamic_cast<const RefusedChallenge*>(&error) != nullptr, c.refusedChallenge)
            << error.what();
    }
}

// The quotes are part of the string, because it is pasted into a payload as a complete JSON value.
const std::string salt = R"("AAAAAAAAAAAAAAAAAAAAAA==")";

// A payload is meant to fail on the fault it names, and where it holds two, the expected text
// fixes which is reported: ProofEntryUnknownRole also has an empty proof, yet the role is named.
// ProofOfAnotherLength sends "AAAA", which is 3 bytes of base64 instead of 32.
// OpenedSeatsBeyond32Bits sends 4294967296, or 2 to the power of 32, which would become 0 if it
// were cut to 32 bits. A version or slot of 0 is an InvalidNumber, while a missing version is a
// plain ProtocolError.
INSTANTIATE_TEST_SUITE_P(
    Payloads, MalformedMessageTest,
    testing::Values(
        MalformedCase{"NotJson", "{", false, "not valid JSON"},
        MalformedCase{"HelloWithoutVersion", R"({"type":"hello"})", false,
                      "The hello message has no \"protocol\" field"},
        MalformedCase{"HelloVersionZero", R"({"type":"hello","protocol":0})", false,
                      "must be a whole number from 1 to 2147483647", true},
        MalformedCase{"OpenUnknownModel", R"({"type":"open","model":"abacus"})", false,
                      "The open message names an unknown lock model"},
        MalformedCase{"OpenSlotZero", R"({"type":"open","model":"classic","lock":0})", false,
                      "The \"lock\" field of the open message must be a whole number from 1", true},
        MalformedCase{"LoginWithoutNonce", R"({"type":"login","channelBinding":"tls-exporter"})", false,
                      "The login message has no \"nonce\" field"},
        MalformedCase{"ProofsNotAList", R"({"type":"proof","channelBinding":"c","proofs":{}})", false,
                      "The \"proofs\" field of the proof message must be a list"},
        MalformedCase{"ProofEntryNotAnObject", R"({"type":"proof","channelBinding":"c","proofs":[1]})", false,
                      "A proof entry is not an object"},
        MalformedCase{
            "ProofEntryUnknownRole",
            R"({"type":"proof","channelBinding":"c","proofs":[{"lock":1,"role":"boss","proof":""}]})", false,
            "A proof entry names an unknown key role"},
        MalformedCase{
            "ProofOfAnotherLength",
            R"({"type":"proof","channelBinding":"c","proofs":[{"lock":1,"role":"read","proof":"AAAA"}]})",
            false, "A proof must be 32 bytes"},
        MalformedCase{"ProofWithoutBinding", R"({"type":"proof","proofs":[]})", false,
                      "The proof message has no \"channelBinding\" field"},
        MalformedCase{"ProofTokenNotBase64",
                      R"({"type":"proof","channelBinding":"c","proofs":[],"token":"**"})", false,
                      "The \"token\" field of the proof message must be base64 text"},
        MalformedCase{"WriteUnknownCell", R"({"type":"write","cell":"vault","value":1})", false,
                      "The write message names an unknown cell"},
        MalformedCase{"WriteWithoutValue", R"({"type":"write","cell":"counter"})", false,
                      "The write message has no \"value\" field"},
        MalformedCase{"UnknownReply", R"({"type":"teleported"})", true, "Unknown reply type \"teleported\""},
        MalformedCase{"OpenedWithoutLocks", R"({"type":"opened"})", true,
                      "The opened message has no \"locks\""},
        MalformedCase{"OpenedSeatsBeyond32Bits",
                      R"({"type":"opened","locks":[{"lock":1,"seats":4294967296,"onLineUsers":0}]})", true,
                      "The \"seats\" field of an entry of a list", true},
        MalformedCase{"ChallengeWithoutNonce", R"({"type":"challenge","candidates":[]})", true,
                      "The challenge message has no \"nonce\" field"},
        MalformedCase{"ChallengeWeakIterations",
                      R"({"type":"challenge","nonce":"n","candidates":[{"lock":1,"role":"read","salt":)" +
                          salt + R"(,"iterations":1}]})",
                      true, "asks for 1 iterations", false, true},
        MalformedCase{
            "LoggedInUnknownRole",
            R"({"type":"loggedIn","lock":1,"role":"boss","signature":"","seats":1,"onLineUsers":1})", true,
            "The \"role\" field has an unknown value"},
        MalformedCase{"LoggedInWithoutSignature",
                      R"({"type":"loggedIn","lock":1,"role":"read","seats":1,"onLineUsers":1})", true,
                      "The loggedIn message has no \"signature\" field"},
        MalformedCase{"LockWithoutCells", R"({"type":"lock","lock":1})", true, "The lock message has no"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// What each end tolerates, so that a peer's extra or odd field does not break a session.
TEST(MessageTypes, LenientFieldsReadAsTheirDefaults)
{
    // The client name is a number here; it is read as empty text, and the hello is still accepted.
    const auto hello =
        std::get<Hello>(parseRequest(std::string_view(R"({"type":"hello","protocol":2,"client":7})")));
    EXPECT_EQ(hello.client, "");
    // 2147483648 is one above the 32-bit range. The write still parses, with nullopt for its
    // value, unlike a write with no "value" field at all, which is refused.
    const auto write = std::get<Write>(
        parseRequest(std::string_view(R"({"type":"write","cell":"counter","value":2147483648})")));
    EXPECT_EQ(write.value, std::nullopt);
    // Three oddities at once: an unknown code and a message that is not text become nullopt, and
    // the list of versions drops "x" but keeps 2.
    const auto error = std::get<ErrorReply>(parseReply(
        std::string_view(R"({"type":"error","code":"meltdown","message":3,"supported":["x",2]})")));
    EXPECT_EQ(error, (ErrorReply{std::nullopt, std::nullopt, std::nullopt, {2}}));
    // A token that is not base64 is dropped and the login still counts. In a proof request the
    // same text is refused, so the two ends differ on purpose of the field's direction.
    const auto granted = std::get<LoggedIn>(parseReply(std::string_view(
        R"({"type":"loggedIn","lock":1,"role":"read","signature":"","seats":1,"onLineUsers":1,"token":"**"})")));
    EXPECT_EQ(granted.token, std::nullopt);
    // Here the version is the floating-point number 2.0; such a welcome must not pass as speaking
    // this version.
    EXPECT_FALSE(Welcome::parse(Message{{"type", "welcome"}, {"protocol", 2.0}}).speaksThisVersion());
}

} // namespace
} // namespace yelk::protocol
