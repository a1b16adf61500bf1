#pragma once

#include "protocol/Message.h"

#include <cstdint>
#include <string>
#include <vector>

// The admin channel's replies as an operator reads them, in a terminal or on the status page.
namespace yelk::server {

// One row of a table: the lock's slot or the session's number, and the cells as shown. Texts that
// clients described themselves with are escaped as locks::visibleText does, not for HTML.
struct ViewRow
{
    std::int64_t key = 0;
    std::vector<std::string> cells;
};

struct ViewTable
{
    std::vector<std::string> columns; // "Seats in use"; a terminal shows them in capitals
    std::vector<ViewRow> rows;
};

// Columns left-aligned to their widest cell, two blanks apart, under their names in capitals.
std::string terminalTable(const ViewTable& table);

// A sessions report's parts: the server in one sentence, the served locks with their seats in use,
// the sessions, and one sentence for each blocked address.
std::string serverSummary(const protocol::Message& report);
ViewTable lockTable(const protocol::Message& report);
ViewTable sessionTable(const protocol::Message& report);
std::vector<std::string> blockedNotes(const protocol::Message& report);
// One sentence for each lock with keys of an earlier salt, whose guesses the server can neither slow
// nor log, with the command that gives it fresh keys.
std::vector<std::string> keyNotes(const protocol::Message& report);

// The whole report as text for a terminal.
std::string sessionsText(const protocol::Message& report);
// What a release ended and blocked, one sentence a line.
std::string releaseText(const protocol::Message& released);

} // namespace yelk::server
