/*
 * Checks the text that toBase64 makes of bytes, in the standard alphabet with padding and in the
 * URL-safe one without. Each row of the table gives bytes, alphabet and expected text to the one
 * test, and its name becomes the test's name.
 */
#include "auth/Base64.h"

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yelk::auth {
namespace {

using yelk::test::PrintTo;

struct Base64Case
{
    std::string name;
    std::vector<std::uint8_t> bytes;
    Base64 alphabet;
    std::string text;
};

class Base64Test : public testing::TestWithParam<Base64Case>
{
};

TEST_P(Base64Test, EncodesAsRfc4648)
{
    // The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, the two on which the
    // alphabets differ: "+/+/" against "-_-_".
    EXPECT_EQ(toBase64(GetParam().bytes, GetParam().alphabet), GetParam().text);
}

// The vectors of RFC 4648 section 10, and the bytes whose text tells the two alphabets apart.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    testing::Values(Base64Case{"Nothing", {}, Base64::Standard, ""},
                    Base64Case{"OneBytePadded", {'f'}, Base64::Standard, "Zg=="},
                    Base64Case{"TwoBytesPadded", {'f', 'o'}, Base64::Standard, "Zm8="},
                    Base64Case{"WholeGroups", {'f', 'o', 'o', 'b', 'a', 'r'}, Base64::Standard, "Zm9vYmFy"},
                    Base64Case{"PlusAndSlash", {0xFB, 0xFF, 0xBF}, Base64::Standard, "+/+/"},
                    Base64Case{"UrlSafeNothing", {}, Base64::UrlSafeUnpadded, ""},
                    Base64Case{"UrlSafeUnpadded", {'f', 'o'}, Base64::UrlSafeUnpadded, "Zm8"},
                    Base64Case{
                        "UrlSafeMinusAndUnderscore", {0xFB, 0xFF, 0xBF}, Base64::UrlSafeUnpadded, "-_-_"}),
    [](const testing::TestParamInfo<Base64Case>& info) { return info.param.name; });

} // namespace
} // namespace yelk::auth
