#pragma once

#include "server/tools/CommandLine.h"

#include <iosfwd>

// The operator's sub-commands of yelk-lockserver. Each reads what it asks for from in, writes its
// result to out and its problem to err, and returns the program's exit status: 0 done, 1 failed.
namespace yelk::server {

// Runs the sub-command the invocation names (not Serve):
// - sessions: the running server's locks, seats and sessions, as tables or JSON;
// - release: ends a session or every session seated on a lock, optionally blocking their addresses;
// - usage: how the running server's seats were used, as text, JSON or CSV;
// - web-url: a one-time link that logs a browser in to the running server's status page;
// - diagnose: the checks from this computer to a server, with the key (if any) the first line of
//   in, never from the command line (typed without echo when in is standard input at a terminal);
//   1 when a check failed.
int runOperatorCommand(const Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace yelk::server
