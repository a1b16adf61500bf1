/*
 * Checks the layer between frames and typed messages: decoding a payload into a Message, reading
 * its fields, encoding it again, and the lock record and login candidates built on top. Refusals
 * are checked by their wording as well as their type, since they must name the fault and its place
 * without repeating the payload. Tests that decode what encodeMessage wrote first cut off
 * frameHeaderSize bytes, because decodeMessage takes the bare payload. The candidate cases tell a
 * challenge that is malformed from one that is well formed but not to be followed.
 */
#include "protocol/LockRecord.h"
#include "protocol/Message.h"
#include "protocol/ScramExchange.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::protocol {
namespace {

using yelk::test::PrintTo;

struct DecodeCase
{
    std::string name;
    std::string payload;
    std::string type;       // empty: refused with ProtocolError
    std::string fault = {}; // what the refusal says, by kind and byte offset
};

class DecodeMessageTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeMessageTest, AcceptsOnlyTypedObjects)
{
    const DecodeCase& c = GetParam();
    // An exception on this path is not caught here, so gtest reports it as a failure of the case.
    if (!c.type.empty()) {
        EXPECT_EQ(messageTypeOf(decodeMessage(c.payload)), c.type);
        return;
    }
    try {
        decodeMessage(c.payload);
        FAIL() << "accepted";
    } catch (const ProtocolError& error) {
        // The fault is searched for as a part of the text, so a case need only spell out the words
        // and offset that matter to it.
        EXPECT_NE(std::string_view(error.what()).find(c.fault), std::string_view::npos) << error.what();
    }
}

// A proof in the payload; the parser's own messages quoted it.
const std::string proof = "c2VjcmV0IHByb29mIGJ5dGVz";

// Byte offsets count from 0: in TrailingGarbage the object fills bytes 0 to 14, a space is byte 15
// and the x is byte 16. In ControlCharacterAfterAProof 36 bytes come before the 24 of the proof,
// which puts the control character at 60. The outer object counts as a level, so three nested
// arrays inside it make the four allowed, and a fourth array is refused even when it is empty.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeMessageTest,
    testing::Values(
        DecodeCase{"TypedObject", R"({"type":"hello","protocol":1})", "hello"},
        DecodeCase{"UnknownFieldsIgnored", R"({"type":"ping","extra":[1,{"a":2}]})", "ping"},
        DecodeCase{"FourLevels", R"({"type":"x","a":[[[1]]]})", "x"},
        DecodeCase{"NotJson", "hello", "", "not valid JSON: a syntax error at byte 0"},
        DecodeCase{"TruncatedJson", R"({"type":"hel)", "",
                   "not valid JSON: it ends before the JSON value does"},
        DecodeCase{"Array", R"(["type","hello"])", "", "not a JSON object"},
        DecodeCase{"NoType", R"({"protocol":1})", "", "no \"type\" text"},
        DecodeCase{"TypeNotText", R"({"type":7})", "", "no \"type\" text"},
        DecodeCase{"EmptyType", R"({"type":""})", "", "no \"type\" text"},
        DecodeCase{"TooDeep", R"({"type":"x","a":[[[[[1]]]]]})", "", "nests deeper than 4 levels"},
        DecodeCase{"FiveLevels", R"({"type":"x","a":[[[[]]]]})", "", "nests deeper than 4 levels"},
        DecodeCase{"InvalidUtf8", "{\"type\":\"\xC3\x28\"}", "", "not valid UTF-8: a bad sequence at byte 9"},
        DecodeCase{"TrailingGarbage", R"({"type":"ping"} x)", "", "a syntax error at byte 16"},
        DecodeCase{"LoneSurrogateEscape", R"({"type":"\ud800"})", "", "a syntax error at byte 15"},
        DecodeCase{"NumberTooLarge", R"({"type":"x","n":1e999})", "", "a number too large at byte"},
        DecodeCase{"ControlCharacterAfterAProof",
                   R"({"type":"proof","proofs":[{"proof":")" + proof + "\x01\"}]}", "",
                   "a syntax error at byte 60"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodeMessage, RefusalsQuoteNothingOfThePayload)
{
    // Four ways to break a payload around the proof: a control character in the text, a byte that
    // is not UTF-8, a stray character after the entry, and a proof without its opening quote.
    for (const std::string& payload : {R"({"type":"proof","proofs":[{"proof":")" + proof + "\x01\"}]}",
                                       R"({"type":"proof","proofs":[{"proof":")" + proof + "\xFF\"}]}",
                                       R"({"type":"proof","proofs":[{"proof":")" + proof + "\"})",
                                       R"({"type":"proof","proofs":[{"proof":)" + proof + "}]}"}) {
        try {
            decodeMessage(payload);
            ADD_FAILURE() << "accepted " << payload;
        } catch (const ProtocolError& error) {
            // Looks for the first 8 characters only, so a message that quotes just the start of
            // the proof fails too.
            EXPECT_EQ(std::string_view(error.what()).find(proof.substr(0, 8)), std::string_view::npos)
                << error.what();
        }
    }
}

TEST(MessageFields, NameTheFieldThatIsWrong)
{
    // One message serves several faults: "cell" is a number where text is asked for, "salt" is
    // text that is not base64, and "value" and "lock" are absent.
    const Message message = decodeMessage(R"({"type":"write","cell":5,"salt":"***"})");
    EXPECT_EQ(integerField(message, "cell"), 5);
    try {
        textField(message, "cell");
        FAIL() << "a number was read as text";
    } catch (const ProtocolError& error) {
        EXPECT_STREQ(error.what(), "The \"cell\" field of the write message must be text");
    }
    // An absent field is an error for integerField, while optionalIntegerField below gives nullopt
    // for one.
    EXPECT_THROW(integerField(message, "value"), ProtocolError);
    EXPECT_THROW(binaryField(message, "salt"), ProtocolError);
    // Found by fuzzing: an empty base64 text handed libsodium an empty buffer.
    EXPECT_TRUE(binaryField(decodeMessage(R"({"type":"login","nonce":""})"), "nonce").empty());
    EXPECT_EQ(optionalIntegerField(message, "lock"), std::nullopt);
}

// The entries of a message's list (a proof's "proofs") have no type of their own.
TEST(MessageFields, NameAnEntryOfAListThatIsWrong)
{
    // With no "type" in the entry, the error text cannot name a message and has to speak of an
    // entry of a list.
    const Message entry{{"lock", 1}, {"role", 7}};
    const auto messageOf = [](auto&& read) {
        try {
            read();
        } catch (const ProtocolError& error) {
            return std::string(error.what());
        }
        // Returned when nothing was thrown, so a read that wrongly succeeds shows up as a mismatch
        // of text.
        return std::string("no error");
    };
    EXPECT_EQ(messageOf([&] { textField(entry, "role"); }),
              "The \"role\" field of an entry of a list must be text");
    EXPECT_EQ(messageOf([&] { binaryField(entry, "proof"); }), "An entry of a list has no \"proof\" field");
}

TEST(EncodeMessage, SendsTextThatIsNotUtf8WithReplacements)
{
    // 0xFF can't occur in UTF-8; that one byte becomes one U+FFFD and the text around it stays, so
    // a lock with an odd serial number can still be sent.
    const std::string frame = encodeMessage({{"type", "lock"}, {"serialNumber", "bad \xFF byte"}});
    EXPECT_EQ(decodeMessage(frame.substr(frameHeaderSize))["serialNumber"], "bad \uFFFD byte");
}

TEST(AppendMessage, AddsTheFrameToWhatIsThereAndNothingWhenTooLarge)
{
    std::string frames = "kept";
    appendMessage(frames, {{"type", "pong"}});
    EXPECT_EQ(frames, "kept" + encodeFrame(R"({"type":"pong"})"));

    const std::string before = frames;
    // The serial number alone fills maxPayloadSize, so the JSON around it takes the payload over
    // the limit.
    const Message tooLarge{{"type", "lock"}, {"serialNumber", std::string(maxPayloadSize, '9')}};
    EXPECT_THROW(appendMessage(frames, tooLarge), FrameError);
    // A failed append must leave the buffer as it was, or the frames already queued in it would be
    // followed by a broken one.
    EXPECT_EQ(frames, before);
}

TEST(MessageNames, RoundTrip)
{
    for (auto code : {ErrorCode::Malformed, ErrorCode::NoSeat, ErrorCode::WrongKey, ErrorCode::ServerFailed})
        EXPECT_EQ(parseErrorCode(errorCodeName(code)), code);
    for (auto cell :
         {locks::Cell::DataPartition, locks::Cell::Counter, locks::Cell::Timer, locks::Cell::NtUser})
        EXPECT_EQ(parseCell(cellName(cell)), cell);
    // A lock has a serial number, but it is not a cell, so the name must give nullopt.
    EXPECT_EQ(parseCell("serialNumber"), std::nullopt);
}

TEST(LockRecord, TheClientReadsWhatTheServerWrote)
{
    // Counter and timer sit at the two ends of the 32-bit range. The lowest value is written as a
    // subtraction because 2147483648 by itself does not fit an int. The final 2 is onLineUsers,
    // which belongs to the state and not to the lock.
    const LockState sent{{.slot = 7,
                          .model = locks::Model::Classic,
                          .interface = locks::Interface::Hid,
                          .serialNumber = "SN-\u00e9",
                          .specialId = "SID",
                          .dataPartition = "data",
                          .counter = -2147483647 - 1,
                          .timer = 2147483647,
                          .ntUser = 3,
                          .ntUserMax = 5},
                         2};
    const LockState received = lockFromReply(decodeMessage(encodeMessage(lockReply(sent)).substr(frameHeaderSize)));
    EXPECT_EQ(received.lock, sent.lock);
    EXPECT_EQ(received.onLineUsers, sent.onLineUsers);

    Message outOfRange = lockReply(sent);
    // One above the largest 32-bit value: it must be refused rather than wrapped to a negative
    // counter.
    outOfRange["counter"] = 2147483648LL;
    EXPECT_THROW(lockFromReply(outOfRange), ProtocolError);
}

struct CandidatesCase
{
    std::string name;
    std::string list;
    enum Verdict
    {
        Followed,
        Refused,  // well formed, but weaker or costlier than a client follows
        Malformed
    } verdict;
};

class CandidatesTest : public testing::TestWithParam<CandidatesCase>
{
};

TEST_P(CandidatesTest, FollowsOnlyReasonableChallenges)
{
    const CandidatesCase& c = GetParam();
    // Parsed directly, because decodeMessage refuses a payload that is an array.
    const Message list = Message::parse(c.list);
    switch (c.verdict) {
    case CandidatesCase::Followed:
        EXPECT_NO_THROW(candidatesFromMessage(list));
        break;
    case CandidatesCase::Refused:
        EXPECT_THROW(candidatesFromMessage(list), RefusedChallenge);
        break;
    case CandidatesCase::Malformed:
        try {
            candidatesFromMessage(list);
            // RefusedChallenge is a kind of ProtocolError, so its handler has to come first; after
            // the general one it would not be reached and a wrong verdict would pass.
            ADD_FAILURE() << "accepted";
        } catch (const RefusedChallenge&) {
            ADD_FAILURE() << "refused as too weak or costly, not as malformed";
        } catch (const ProtocolError&) {
        }
        break;
    }
}

constexpr std::string_view salt16 = "MDEyMzQ1Njc4OWFiY2RlZg=="; // 16 bytes

// Writes the list as JSON text, with the iterations unquoted so that they read as a number.
// Entries are all alike, and a count of 0 gives an empty list.
std::string candidates(std::size_t count, std::string_view iterations = "4096", std::string_view salt = salt16)
{
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + R"({"lock":1,"role":"read","salt":")" + std::string(salt) +
                R"(","iterations":)" + std::string(iterations) + "}";
    return list + "]";
}

using V = CandidatesCase;
// Limits are tried on both sides: 4096 iterations are followed and 4095 refused, 100000 followed
// and 100001 refused. The work is also limited in sum: four candidates of 100000 are followed,
// while five, each within its own limit, are refused at 500000. An unknown role is malformed,
// since its numbers and salt are the usual ones.
INSTANTIATE_TEST_SUITE_P(
    Challenges, CandidatesTest,
    testing::Values(V{"Usual", candidates(2), V::Followed},
                    V{"AsManyAsAllowed", candidates(maxCandidates), V::Followed},
                    V{"MostWorkAllowed", candidates(4, "100000"), V::Followed},
                    V{"TooMany", candidates(maxCandidates + 1), V::Refused},
                    V{"NoIterations", candidates(1, "0"), V::Refused},
                    V{"FewerIterationsThanTheStore", candidates(1, "4095"), V::Refused},
                    V{"TooManyIterations", candidates(1, "100001"), V::Refused},
                    V{"TooMuchWorkInAll", candidates(5, "100000"), V::Refused},
                    V{"ShortSalt", candidates(1, "4096", "c2FsdA=="), V::Refused},
                    V{"NoSalt", candidates(1, "4096", ""), V::Refused},
                    V{"UnknownRole",
                      R"([{"lock":1,"role":"admin","salt":"MDEyMzQ1Njc4OWFiY2RlZg==","iterations":4096}])",
                      V::Malformed}),
    [](const testing::TestParamInfo<CandidatesCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::protocol
