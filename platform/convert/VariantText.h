#pragma once

#include "com/Variant.h"

#include <cstdint>
#include <string>

// Turning values received from a component into what the console shows.
namespace yelk::convert {

// Empty gives empty text, a number its decimal text, a boolean "True" or "False", a text itself;
// null fails with "Could not convert variant of type (Null) into type (String)".
std::u16string variantToText(const com::Variant& value);

// Empty gives 0, a number itself, a boolean -1 or 0, a text holding a number that number; null
// and other texts fail with "Could not convert variant of type (...) into type (Integer)".
std::int32_t variantToInteger(const com::Variant& value);

} // namespace yelk::convert
