#pragma once

#include "com/ResultCode.h"
#include "com/Variant.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace yelk::com {

// Base of every failure a handler can meet; the message is UTF-8 and is what the error box shows.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A variant that does not hold, or cannot be turned into, the wanted type.
class VariantTypeError : public Failure
{
public:
    VariantTypeError(Variant::Type from, Variant::Type to);
    VariantTypeError(Variant::Type from, std::string_view toName);
};

// A component call that returned a failure code.
class ComponentCallFailure : public Failure
{
public:
    ComponentCallFailure(ResultCode code, std::u16string_view description);
    ResultCode code() const { return m_code; }

private:
    ResultCode m_code;
};

// The message for a failed component call: the component's own description when it gave one,
// else the system's text for the code, else "OLE error" with the code in eight hexadecimal digits.
std::string failureMessage(ResultCode code, std::u16string_view description);

} // namespace yelk::com
