/*
 * Pins down the conversions between text, numbers and variants, and the wording of their failures.
 * Most of it is tables of cases: where a row gives an expected value the conversion must return
 * it, and where it gives none the conversion must throw with an exact message. The remaining tests
 * cover UTF-8 and UTF-16, including malformed input, and the order in which a failure message
 * picks its text.
 */
#include "com/Failure.h"
#include "convert/TextNumber.h"
#include "convert/VariantText.h"
#include "convert/WideText.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <optional>

using namespace yelk;
using com::Variant;

namespace {

using yelk::test::PrintTo;

struct TextToIntCase
{
    const char* name;
    std::u16string text;
    std::optional<std::int32_t> expected; // none: the text is not a number
};

class TextToInt : public testing::TestWithParam<TextToIntCase>
{
};

TEST_P(TextToInt, ConvertsOrNamesTheWholeText)
{
    const auto& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(convert::textToInt(c.text), *c.expected);
        return;
    }
    try {
        convert::textToInt(c.text);
        FAIL() << "converted";
    } catch (const convert::ConversionError& error) {
        // The message quotes the text as it was given, blanks and prefix included, so "42 "
        // appears with its trailing blank.
        EXPECT_EQ(error.what(), "'" + convert::toUtf8(c.text) + "' is not a valid integer value");
    }
}

// Leading blanks are skipped, but trailing ones make the text invalid. Hex digits fill the 32 bits
// directly, so $FFFFFFFF is -1 and $80000000 the minimum, while decimal 2147483648 is refused as
// too large. Leading zeros do not count towards the eight hex digits: $000000001 is 1, but
// $1FFFFFFFF has nine significant digits and fails. A sign goes before the prefix, as in -$10 for
// -16.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextToInt,
    testing::Values(
        TextToIntCase{"Plain", u"42", 42}, TextToIntCase{"LeadingBlank", u" 42", 42},
        TextToIntCase{"LeadingBlanks", u"   7", 7}, TextToIntCase{"TrailingBlank", u"42 ", {}},
        TextToIntCase{"Empty", u"", {}}, TextToIntCase{"BlanksOnly", u"   ", {}},
        TextToIntCase{"LeadingZeros", u"007", 7}, TextToIntCase{"Plus", u"+5", 5},
        TextToIntCase{"Minus", u"-5", -5}, TextToIntCase{"TwoSigns", u"+-5", {}},
        TextToIntCase{"BlankAfterSign", u"- 5", {}}, TextToIntCase{"DollarHex", u"$1F", 31},
        TextToIntCase{"LowerXHex", u"x1f", 31}, TextToIntCase{"UpperXHex", u"X1F", 31},
        TextToIntCase{"ZeroXHex", u"0x1F", 31}, TextToIntCase{"ZeroUpperXHex", u"0X1F", 31},
        TextToIntCase{"NegativeHex", u"-$10", -16}, TextToIntCase{"AllBitsHex", u"$FFFFFFFF", -1},
        TextToIntCase{"HighBitHex", u"$80000000", INT32_MIN},
        TextToIntCase{"HexLeadingZeros", u"$000000001", 1},
        TextToIntCase{"NineSignificantHexDigits", u"$1FFFFFFFF", {}},
        TextToIntCase{"PrefixWithoutDigits", u"$", {}}, TextToIntCase{"ZeroXWithoutDigits", u"0x", {}},
        TextToIntCase{"SignWithoutDigits", u"-", {}}, TextToIntCase{"HexDigitInDecimal", u"1F", {}},
        TextToIntCase{"NonHexAfterPrefix", u"$G", {}}, TextToIntCase{"Maximum", u"2147483647", INT32_MAX},
        TextToIntCase{"Minimum", u"-2147483648", INT32_MIN}, TextToIntCase{"AboveMaximum", u"2147483648", {}},
        TextToIntCase{"BelowMinimum", u"-2147483649", {}},
        TextToIntCase{"HugeDecimal", u"99999999999999999999", {}},
        TextToIntCase{"FullWidthDigit", u"\uFF11", {}}, TextToIntCase{"InnerBlank", u"1 2", {}},
        TextToIntCase{"Tab", u"\t1", {}}, TextToIntCase{"Decimal point", u"1.0", {}}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores in these names, so "Decimal
        // point" has to become "Decimalpoint".
        std::erase(name, ' ');
        return name;
    });

TEST(IntToText, WritesDecimalWithMinus)
{
    EXPECT_EQ(convert::intToText(0), u"0");
    EXPECT_EQ(convert::intToText(-1), u"-1");
    // The magnitude 2147483648 does not fit in a 32-bit integer, so writing a minus and then
    // negating the value would overflow.
    EXPECT_EQ(convert::intToText(INT32_MIN), u"-2147483648");
    EXPECT_EQ(convert::intToText(11), u"11");
}

struct VariantCase
{
    const char* name;
    Variant value;
    std::optional<std::u16string> text;  // none: fails
    std::optional<std::int32_t> integer; // none: fails
    // Read only when text is none, so rows that convert leave it null; integerFailure goes with
    // integer in the same way.
    const char* textFailure;
    const char* integerFailure;
};

class VariantConversion : public testing::TestWithParam<VariantCase>
{
};

// Takes the conversion as a callable so that it runs inside the try block here, and one helper
// serves both the text and the integer result.
template <class Convert> void expectConversion(Convert convert, const auto& expected, const char* failure)
{
    if (expected) {
        EXPECT_EQ(convert(), *expected);
        return;
    }
    try {
        convert();
        FAIL() << "converted";
    } catch (const com::VariantTypeError& error) {
        EXPECT_STREQ(error.what(), failure);
    }
}

TEST_P(VariantConversion, ToTextAndInteger)
{
    const auto& c = GetParam();
    // Both conversions run on the same value, and one may succeed where the other fails: "Grüße 𝄞"
    // has a text but no integer.
    expectConversion([&] { return convert::variantToText(c.value); }, c.text, c.textFailure);
    expectConversion([&] { return convert::variantToInteger(c.value); }, c.integer, c.integerFailure);
}

// Empty and Null differ: Empty gives an empty text and 0, while Null converts to neither. True is
// "True" as text but -1 as an integer. The text $10 stays as it is when read as text and becomes
// 16 as an integer, by the same hex rule as in the table above.
INSTANTIATE_TEST_SUITE_P(
    Rules, VariantConversion,
    testing::Values(VariantCase{"Empty", Variant(), u"", 0, nullptr, nullptr},
                    VariantCase{"Null",
                                Variant::null(),
                                {},
                                {},
                                "Could not convert variant of type (Null) into type (String)",
                                "Could not convert variant of type (Null) into type (Integer)"},
                    VariantCase{"Integer", Variant(std::int32_t{-123}), u"-123", -123, nullptr, nullptr},
                    VariantCase{"SmallInt", Variant(std::int16_t{7}), u"7", 7, nullptr, nullptr},
                    VariantCase{"True", Variant(true), u"True", -1, nullptr, nullptr},
                    VariantCase{"NumericText", Variant(u"$10"), u"$10", 16, nullptr, nullptr},
                    VariantCase{"Text",
                                Variant(u"Grüße 𝄞"),
                                u"Grüße 𝄞",
                                {},
                                nullptr,
                                "Could not convert variant of type (OleStr) into type (Integer)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideText, KeepsEveryCharacterBothWays)
{
    // Mixes characters of two, three and four UTF-8 bytes. The clef lies above U+FFFF, so it takes
    // a surrogate pair in UTF-16 and would be lost by a conversion that handles one unit at a
    // time.
    const std::string utf8 = "Grüße ✓ 𝄞 日本";
    EXPECT_EQ(convert::toUtf8(convert::toUtf16(utf8)), utf8);
    EXPECT_EQ(convert::toUtf16(utf8), u"Grüße ✓ 𝄞 日本");
}

TEST(WideText, MalformedInputBecomesReplacementCharacter)
{
    // The literal is split because a hex escape takes every hex digit that follows, and b would be
    // read as part of it.
    EXPECT_EQ(convert::toUtf16("a\xFF"
                               "b"),
              u"a\uFFFDb");
    // Two bytes of an unfinished three-byte sequence give one replacement character, not one for
    // each byte.
    EXPECT_EQ(convert::toUtf16("\xE2\x82"), u"\uFFFD");
    // A high surrogate without its partner has no UTF-8 form, so it becomes U+FFFD, whose bytes
    // are EF BF BD.
    EXPECT_EQ(convert::toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

struct FailureMessageCase
{
    const char* name;
    com::ResultCode code;
    std::u16string description;
    std::string expected;
};

class FailureMessage : public testing::TestWithParam<FailureMessageCase>
{
};

TEST_P(FailureMessage, OwnDescriptionThenSystemTextThenCode)
{
    const auto& c = GetParam();
    EXPECT_EQ(com::failureMessage(c.code, c.description), c.expected);
    // The exception must carry the same text as the free function, so that both ways of reporting
    // a failure read alike.
    EXPECT_EQ(com::ComponentCallFailure(c.code, c.description).what(), c.expected);
}

// A description wins over the system text for the code, and the bare code is used when there is
// neither. It is written as eight hex digits, so 0x00000ABC keeps its leading zeros and reads
// 00000ABC.
INSTANTIATE_TEST_SUITE_P(
    Rules, FailureMessage,
    testing::Values(FailureMessageCase{"OwnDescription", com::result::exceptionOccurred, u"No lock is open",
                                       "No lock is open"},
                    FailureMessageCase{"SystemText", com::result::memberNotFound, u"", "Member not found"},
                    FailureMessageCase{"UnknownCode", 0x8004ABCD, u"", "OLE error 8004ABCD"},
                    FailureMessageCase{"UnknownCodeLeadingZeros", 0x00000ABC, u"", "OLE error 00000ABC"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
