#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace yelk::com {

// The tagged value that passes to and from components: nothing, null, a 16- or 32-bit integer,
// a 16-bit boolean (true is all bits set) or a wide (UTF-16) text.
class Variant
{
public:
    enum class Type
    {
        Empty,
        Null,
        SmallInt,
        Integer,
        Boolean,
        Text
    };

    struct NullValue
    {
        friend bool operator==(NullValue, NullValue) = default;
    };
    // Booleans keep the 16-bit form components exchange: true is -1.
    struct Bool16
    {
        std::int16_t bits = 0;
        friend bool operator==(Bool16, Bool16) = default;
    };

    Variant() = default;
    static Variant null() { return Variant(NullValue{}); }
    Variant(std::int16_t value) : m_value(value) {}
    Variant(std::int32_t value) : m_value(value) {}
    Variant(bool value) : m_value(Bool16{static_cast<std::int16_t>(value ? -1 : 0)}) {}
    Variant(std::u16string text) : m_value(std::move(text)) {}
    Variant(std::u16string_view text) : m_value(std::u16string(text)) {}
    Variant(const char16_t* text) : m_value(std::u16string(text)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isEmpty() const { return type() == Type::Empty; }

    // Typed access; each throws VariantTypeError naming both types when the value has another type.
    std::int16_t toSmallInt() const;
    std::int32_t toInteger() const;
    bool toBool() const;
    const std::u16string& toText() const;

    // The type's name as the platform's conversion messages spell it.
    static std::string_view typeName(Type type);

    friend bool operator==(const Variant&, const Variant&) = default;

private:
    explicit Variant(NullValue null) : m_value(null) {}

    std::variant<std::monostate, NullValue, std::int16_t, std::int32_t, Bool16, std::u16string> m_value;
};

} // namespace yelk::com
