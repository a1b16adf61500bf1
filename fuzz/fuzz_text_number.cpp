// Any UTF-16 text typed into a number box: either a number that prints back to the same value, or
// the conversion error; nothing else.

#include "convert/TextNumber.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace yelk::convert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    try {
        const std::int32_t value = textToInt(text);
        if (textToInt(intToText(value)) != value)
            std::abort();
    } catch (const ConversionError&) {
    }
    return 0;
}
