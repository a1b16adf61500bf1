/*
 * Checks how FrameParser cuts a byte stream into payloads and how encodeFrame builds a frame. A
 * case feeds its stream in pieces, takes out the finished payloads after each piece, then compares
 * them, whether FrameError came, and whether part of a frame is left over. The streams come from
 * header and frame below rather than from encodeFrame, so a mistake shared by both ends would
 * still show.
 */
#include "protocol/FrameParser.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <vector>

namespace yelk::protocol {
namespace {

using yelk::test::PrintTo;

// Highest byte first; each cast keeps the low eight bits, so 0x01020304 gives the bytes 1, 2, 3,
// 4.
std::string header(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

std::string frame(std::string_view payload)
{
    return header(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

struct Case
{
    // Becomes part of the gtest name, so it must be unique and made of letters, digits and
    // underscores.
    std::string name;
    std::string stream;
    std::size_t pieceSize; // bytes fed at a time; 0 feeds the stream whole
    std::vector<std::string> expected;
    bool refused; // FrameError once the payloads above are out
    bool leftMidFrame = false;
};

class FrameParserTest : public testing::TestWithParam<Case>
{
};

TEST_P(FrameParserTest, CutsTheStreamIntoPayloads)
{
    const Case& c = GetParam();
    FrameParser parser;
    // Lives outside the try block, so payloads taken out before a FrameError are still compared,
    // as OversizedAfterAGoodFrame needs.
    std::vector<std::string> payloads;
    bool refused = false;
    try {
        // An empty stream fed whole gives a step of 0, but then the loop does not run at all.
        const std::size_t piece = c.pieceSize == 0 ? c.stream.size() : c.pieceSize;
        for (std::size_t at = 0; at < c.stream.size(); at += piece) {
            parser.feed(std::string_view(c.stream).substr(at, piece));
            while (auto payload = parser.next())
                payloads.push_back(*payload);
        }
    } catch (const FrameError&) {
        refused = true;
    }
    EXPECT_EQ(payloads, c.expected);
    EXPECT_EQ(refused, c.refused);
    if (!c.refused) {
        EXPECT_EQ(parser.midFrame(), c.leftMidFrame);
    }
}

const std::string largest(maxPayloadSize, 'x');

// PartialFrameWaits keeps 6 of 9 bytes: the header and "wh". HeaderSplitAcrossReads feeds its 9
// bytes by threes, so the first piece ends one byte short of a full header.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameParserTest,
    testing::Values(
        Case{"WholeFrame", frame("{}"), 0, {"{}"}, false},
        Case{"ByteByByte", frame("hello") + frame("world"), 1, {"hello", "world"}, false},
        Case{"TwoFramesInOneRead", frame("a") + frame("bc"), 0, {"a", "bc"}, false},
        Case{"HeaderSplitAcrossReads", frame("split"), 3, {"split"}, false},
        Case{"LargestPayload", frame(largest), 1000, {largest}, false},
        Case{"PartialFrameWaits", frame("whole").substr(0, 6), 0, {}, false, true},
        Case{"PartialHeaderWaits", header(5).substr(0, 2), 0, {}, false, true},
        Case{"OversizedRefusedAtItsHeader", header(maxPayloadSize + 1), 0, {}, true},
        Case{"HugeLengthRefused", header(0xFFFFFFFF) + "xyz", 0, {}, true},
        Case{"EmptyFrameRefused", header(0), 0, {}, true},
        Case{"OversizedAfterAGoodFrame", frame("ok") + header(maxPayloadSize + 1), 0, {"ok"}, true}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(EncodeFrame, PrefixesTheBigEndianLength)
{
    // The size 7 has to be given because the literal starts with null bytes, at which the
    // constructor would otherwise stop.
    EXPECT_EQ(encodeFrame("abc"), std::string("\0\0\0\3abc", 7));
    EXPECT_EQ(encodeFrame(largest).size(), frameHeaderSize + maxPayloadSize);
}

TEST(EncodeFrame, RefusesWhatTheOtherSideWouldRefuse)
{
    EXPECT_THROW(encodeFrame(""), FrameError);
    EXPECT_THROW(encodeFrame(std::string(maxPayloadSize + 1, 'x')), FrameError);
}

} // namespace
} // namespace yelk::protocol
