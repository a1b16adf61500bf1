#pragma once

#include "com/Interfaces.h"

#include <initializer_list>

// Calls through a dispatch interface; a failure code becomes a ComponentCallFailure whose message
// follows the failure-message rule.
namespace yelk::com {

Variant getProperty(IDispatchable& target, DispatchId id);
void putProperty(IDispatchable& target, DispatchId id, const Variant& value);
Variant callMethod(IDispatchable& target, DispatchId id, std::initializer_list<Variant> args = {});

} // namespace yelk::com
