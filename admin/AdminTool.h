#pragma once

#include "admin/Commands.h"

#include <iosfwd>
#include <string>
#include <vector>

// yelk-lockadmin: provisions and inspects the emulated locks of a lock store.
namespace yelk::admin {

// Runs the tool on its arguments (without the program name). Keys are read from in unless a
// keys file is named; results go to out, messages about failures to err.
int runAdminTool(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace yelk::admin
