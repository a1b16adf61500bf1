#include "locks/Utf8Text.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

namespace yelk::locks {
namespace {

using yelk::test::PrintTo;

struct VisibleCase
{
    std::string name;
    std::string text;
    std::string shown;
    std::size_t maxLength = std::string::npos;
};

class VisibleTextTest : public testing::TestWithParam<VisibleCase>
{
};

TEST_P(VisibleTextTest, ShowsTextAndEscapesWhatSteersTheDisplay)
{
    const VisibleCase& c = GetParam();
    EXPECT_EQ(visibleText(c.text, c.maxLength), c.shown);
    EXPECT_EQ(visibleText(c.shown), c.shown) << "showing shown text again changed it";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    testing::Values(VisibleCase{"Plain", "desk-7 yelk-sarnet", "desk-7 yelk-sarnet"},
                    VisibleCase{"OtherScripts", "Grüße 日本 \xF0\x9D\x84\x9E", "Grüße 日本 \xF0\x9D\x84\x9E"},
                    VisibleCase{"BackslashAsItIs", R"(C:\u202e)", R"(C:\u202e)"},
                    VisibleCase{"LineFeedAndTab", "a\nb\tc", R"(a\u000ab\u0009c)"},
                    VisibleCase{"TerminalEscape", "\x1b[2Jx", R"(\u001b[2Jx)"},
                    VisibleCase{"Nul", std::string("a\0b", 3), R"(a\u0000b)"},
                    VisibleCase{"Delete", "a\x7f", R"(a\u007f)"},
                    VisibleCase{"NextLine", "a\xC2\x85z", R"(a\u0085z)"},
                    VisibleCase{"RightToLeftOverride", "evil\xE2\x80\xAEgpj.exe", R"(evil\u202egpj.exe)"},
                    VisibleCase{"LineAndParagraphSeparators", "a\xE2\x80\xA8z\xE2\x80\xA9",
                                R"(a\u2028z\u2029)"},
                    VisibleCase{"DirectionMarks", "\xE2\x80\x8E\xE2\x80\x8F", R"(\u200e\u200f)"},
                    VisibleCase{"DirectionIsolates", "\xE2\x81\xA6x\xE2\x81\xA9", R"(\u2066x\u2069)"},
                    VisibleCase{"ArabicLetterMark", "\xD8\x9C", R"(\u061c)"},
                    VisibleCase{"ZeroWidthNoBreakSpace", "\xEF\xBB\xBFx", R"(\ufeffx)"},
                    VisibleCase{"InvalidByte", "a\xFFz", "a\uFFFDz"},
                    VisibleCase{"TruncatedSequence", "a\xE2\x80", "a\uFFFD\uFFFD"},
                    VisibleCase{"OverlongSlash", "\xC0\xAF", "\uFFFD\uFFFD"},
                    VisibleCase{"EncodedSurrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                    VisibleCase{"CutByCharacters", "äöü\xE2\x80\xAExyz", R"(äöü\u202e)", 4},
                    VisibleCase{"CutBeforeAnInvalidByte", "ab\xFF", "ab", 2}),
    [](const testing::TestParamInfo<VisibleCase>& info) { return info.param.name; });

struct DecodeCase
{
    std::string name;
    std::string text;
    Resume resume;
    std::optional<char32_t> code; // none: not UTF-8
    std::size_t next;             // where decoding goes on
};

class NextCodePointTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(NextCodePointTest, DecodesOneSequenceAndGoesOnWhereAsked)
{
    const DecodeCase& c = GetParam();
    std::size_t at = 0;
    EXPECT_EQ(nextCodePoint(c.text, at, c.resume), c.code);
    EXPECT_EQ(at, c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, NextCodePointTest,
    testing::Values(
        DecodeCase{"FourBytes", "\xF0\x9D\x84\x9Ez", Resume::AfterSequence, 0x1D11E, 4},
        DecodeCase{"LastOfUnicode", "\xF4\x8F\xBF\xBF", Resume::NextByte, 0x10FFFF, 4},
        DecodeCase{"TruncatedByByte", "\xE2\x82", Resume::NextByte, std::nullopt, 1},
        DecodeCase{"TruncatedAsSequence", "\xE2\x82", Resume::AfterSequence, std::nullopt, 2},
        DecodeCase{"InterruptedAsSequence", "\xE2\x82z", Resume::AfterSequence, std::nullopt, 2},
        DecodeCase{"OverlongByByte", "\xC0\xAF", Resume::NextByte, std::nullopt, 1},
        DecodeCase{"OverlongAsSequence", "\xC0\xAFz", Resume::AfterSequence, std::nullopt, 2},
        DecodeCase{"SurrogateAsSequence", "\xED\xA0\x80z", Resume::AfterSequence, std::nullopt, 3},
        DecodeCase{"BeyondUnicodeAsSequence", "\xF4\x90\x80\x80", Resume::AfterSequence, std::nullopt, 4},
        DecodeCase{"StrayContinuationAsSequence", "\x80\x80", Resume::AfterSequence, std::nullopt, 1},
        DecodeCase{"InvalidLeadAsSequence", "\xFF\x80", Resume::AfterSequence, std::nullopt, 1}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct TrimCase
{
    std::string name;
    std::string text;
    std::string kept;
};

class TrimmedTest : public testing::TestWithParam<TrimCase>
{
};

TEST_P(TrimmedTest, DropsBlanksAtTheEndsOnly)
{
    EXPECT_EQ(trimmed(GetParam().text), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimmedTest,
                         testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlanks", " \t\r\n ", ""},
                                         TrimCase{"EveryBlankAtBothEnds", "\t \r\nkey=1F\r\n \t", "key=1F"},
                                         TrimCase{"InnerBlanksKept", " read = 1F \r", "read = 1F"},
                                         TrimCase{"OneCharacter", "x", "x"}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::locks
