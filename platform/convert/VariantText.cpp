/*
 * Turns a Variant into text or a 32-bit integer by switching on its type first, so that each typed
 * reader is called only for the type it accepts. Cases without a result leave the switch and reach
 * the VariantTypeError at the end of the function.
 */
#include "convert/VariantText.h"

#include "com/Failure.h"
#include "convert/TextNumber.h"

namespace yelk::convert {

using com::Variant;

std::u16string variantToText(const Variant& value)
{
    switch (value.type()) {
    case Variant::Type::Empty:
        return {};
    case Variant::Type::SmallInt:
        return intToText(value.toSmallInt());
    case Variant::Type::Integer:
        return intToText(value.toInteger());
    case Variant::Type::Boolean:
        return value.toBool() ? u"True" : u"False";
    case Variant::Type::Text:
        return value.toText();
    case Variant::Type::Null:
        break;
    }
    throw com::VariantTypeError(value.type(), "String");
}

std::int32_t variantToInteger(const Variant& value)
{
    switch (value.type()) {
    case Variant::Type::Empty:
        return 0;
    case Variant::Type::SmallInt:
        return value.toSmallInt();
    case Variant::Type::Integer:
        return value.toInteger();
    case Variant::Type::Boolean:
        return value.toBool() ? -1 : 0;
    case Variant::Type::Text:
        try {
            return textToInt(value.toText());
        } catch (const ConversionError&) {
            // A text that is no number counts as a failed conversion of the variant: the caller
            // gets a VariantTypeError naming OleStr and Integer, and the ConversionError that
            // quotes the text ends here.
            break;
        }
    case Variant::Type::Null:
        break;
    }
    throw com::VariantTypeError(value.type(), Variant::Type::Integer);
}

} // namespace yelk::convert
