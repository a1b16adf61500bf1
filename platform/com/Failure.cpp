/*
 * Builds the message texts of the failure classes. Both VariantTypeError constructors fill one
 * sentence pattern, while ComponentCallFailure takes its text from failureMessage, which tries
 * three sources in turn and stops at the first that is not empty. The text is complete before the
 * std::runtime_error base is constructed, so what() has nothing left to work out.
 */
#include "com/Failure.h"

#include "convert/WideText.h"

#include <cstdio>

namespace yelk::com {

namespace {
std::string conversionMessage(std::string_view from, std::string_view to)
{
    return "Could not convert variant of type (" + std::string(from) + ") into type (" + std::string(to) +
           ")";
}

// The system's texts for the failure codes that it describes.
std::string_view systemText(ResultCode code)
{
    switch (code) {
    case result::notImplemented:
        return "Not implemented";
    case result::noInterface:
        return "No such interface supported";
    case result::pointer:
        return "Invalid pointer";
    case result::unexpected:
        return "Catastrophic failure";
    case result::fail:
        return "Unspecified error";
    case result::outOfMemory:
        return "Not enough memory resources are available to complete this operation";
    case result::invalidArgument:
        return "The parameter is incorrect";
    case result::memberNotFound:
        return "Member not found";
    case result::typeMismatch:
        return "Type mismatch";
    case result::exceptionOccurred:
        return "Exception occurred";
    case result::badParameterCount:
        return "Invalid number of parameters";
    case result::classNotAvailable:
        return "ClassFactory cannot supply requested class";
    case result::classNotRegistered:
        return "Class not registered";
    case result::notInitialized:
        return "CoInitialize has not been called";
    // An empty view marks a code without a text here; failureMessage then goes on to the
    // hexadecimal form.
    default:
        return {};
    }
}
} // namespace

VariantTypeError::VariantTypeError(Variant::Type from, Variant::Type to)
    : Failure(conversionMessage(Variant::typeName(from), Variant::typeName(to)))
{
}

// Takes the target's name as text, for a caller whose wording differs from typeName: variantToText
// passes "String", where typeName would give "OleStr".
VariantTypeError::VariantTypeError(Variant::Type from, std::string_view toName)
    : Failure(conversionMessage(Variant::typeName(from), toName))
{
}

ComponentCallFailure::ComponentCallFailure(ResultCode code, std::u16string_view description)
    : Failure(failureMessage(code, description)), m_code(code)
{
}

std::string failureMessage(ResultCode code, std::u16string_view description)
{
    if (!description.empty())
        return convert::toUtf8(description);
    if (const auto text = systemText(code); !text.empty())
        return std::string(text);
    // Ten characters of prefix, eight digits and the terminator need 19 of the 32 bytes.
    // 0x80070005, which has no case in systemText, gives "OLE error 80070005".
    char text[32];
    std::snprintf(text, sizeof text, "OLE error %.8X", static_cast<unsigned>(code));
    return text;
}

} // namespace yelk::com
