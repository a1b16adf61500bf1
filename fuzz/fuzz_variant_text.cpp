// Any value a component could hand back (the first byte picks its type) turned into text and into
// an integer, and UTF-8 and UTF-16 texts converted both ways: a result or the documented failure.

#include "com/Failure.h"
#include "com/Variant.h"
#include "convert/VariantText.h"
#include "convert/WideText.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace yelk;

namespace {

com::Variant variantOf(std::uint8_t type, const std::uint8_t* data, std::size_t size)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, std::min(size, sizeof bits));
    switch (type % 6) {
    case 0:
        return {};
    case 1:
        return com::Variant::null();
    case 2:
        return static_cast<std::int16_t>(bits);
    case 3:
        return static_cast<std::int32_t>(bits);
    case 4:
        return (bits & 1) != 0;
    default:
        return convert::toUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const com::Variant value = variantOf(data[0], data + 1, size - 1);
    try {
        convert::variantToText(value);
    } catch (const com::Failure&) {
    }
    try {
        convert::variantToInteger(value);
    } catch (const com::Failure&) {
    }

    const std::string_view utf8(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::u16string wide = convert::toUtf16(utf8);
    // Whatever came in, what goes out is valid UTF-8 that converts back to the same UTF-16.
    if (convert::toUtf16(convert::toUtf8(wide)) != wide)
        std::abort();
    return 0;
}
