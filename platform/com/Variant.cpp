/*
 * Gives typed reads of a Variant and the type names used in conversion messages. The readers share
 * one helper, which returns the held value or throws VariantTypeError. None of them converts, so
 * toInteger on a SmallInt throws.
 */
#include "com/Variant.h"

#include "com/Failure.h"

namespace yelk::com {

namespace {
// The reference points into the variant's own storage; toText passes it on, so it is valid only
// until that variant is changed or destroyed.
template <class T> const T& expect(const auto& value, Variant::Type actual, Variant::Type wanted)
{
    if (const T* held = std::get_if<T>(&value))
        return *held;
    throw VariantTypeError(actual, wanted);
}
} // namespace

std::int16_t Variant::toSmallInt() const
{
    return expect<std::int16_t>(m_value, type(), Type::SmallInt);
}
std::int32_t Variant::toInteger() const
{
    return expect<std::int32_t>(m_value, type(), Type::Integer);
}
bool Variant::toBool() const
{
    return expect<Bool16>(m_value, type(), Type::Boolean).bits != 0;
}
const std::u16string& Variant::toText() const
{
    return expect<std::u16string>(m_value, type(), Type::Text);
}

std::string_view Variant::typeName(Type type)
{
    switch (type) {
    case Type::Empty:
        return "Empty";
    case Type::Null:
        return "Null";
    case Type::SmallInt:
        return "Smallint";
    case Type::Integer:
        return "Integer";
    case Type::Boolean:
        return "Boolean";
    case Type::Text:
        return "OleStr";
    }
    // Reached only by a value that is none of the enumerators.
    return "Unknown";
}

} // namespace yelk::com
