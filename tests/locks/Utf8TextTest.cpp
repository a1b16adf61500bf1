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

} // namespace
} // namespace yelk::locks
