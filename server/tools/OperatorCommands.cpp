/*
 * Carries out one operator sub-command and turns its result into an exit status.
 * runOperatorCommand picks the helper; those for sessions, release, usage and the web link build a
 * JSON request and pass it, with a text formatter, to callAndShow, which makes the admin call and
 * prints the reply. diagnoseServer takes another path: it reads an optional key, runs diagnose and
 * prints the steps itself. Results go to out, while prompts and admin errors go to err, so
 * redirected output holds the result alone.
 */
#include "server/tools/OperatorCommands.h"

#include "locks/Utf8Text.h"
#include "server/adminclient/AdminClient.h"
#include "server/operator/SessionsView.h"
#include "server/operator/UsageView.h"
#include "server/tools/Diagnosis.h"

#include <fmt/format.h>

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace yelk::server {

namespace {

// Calls the running server's admin channel, writing the reply as JSON or as text.
int callAndShow(const Invocation& invocation, const protocol::Message& request,
                std::string (*asText)(const protocol::Message&), std::ostream& out, std::ostream& err)
{
    try {
        // An AdminError raised anywhere in this block ends as one line on err and status 1; other
        // exceptions pass to the caller.
        const protocol::Message reply = callAdmin(findAdminSocket(invocation.adminSocket), request);
        out << (invocation.json ? reply.dump(2) + "\n" : asText(reply));
        return 0;
    } catch (const AdminError& error) {
        err << "yelk-lockserver: " << error.what() << "\n";
        return 1;
    }
}

// Only standard input can be a terminal: a stream of text (a test's) never is.
bool isTerminal(const std::istream& in)
{
    // Buffers are compared rather than streams, so another istream reading through std::cin's
    // buffer counts as standard input too.
    return in.rdbuf() == std::cin.rdbuf() && isatty(STDIN_FILENO) != 0;
}

// A key typed at the terminal (not shown) or the first line of piped input; none when empty.
std::optional<std::string> readKey(std::istream& in, std::ostream& err)
{
    const bool terminal = isTerminal(in);
    termios saved{};
    if (terminal) {
        err << "Key to try the login with (Enter to skip): " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Clears ECHO in a copy, leaving the other terminal flags alone and saved intact for
        // restoring after the read.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    // At end of input line stays empty, which counts as no key.
    std::getline(in, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the line break after the prompt is written here.
        err << "\n";
    }
    const std::string_view key = locks::trimmed(line);
    if (key.empty())
        return std::nullopt;
    // Returned as its own string, since a view would not outlive this function's locals.
    return std::string(key);
}

std::string_view outcomeName(DiagnosisStep::Outcome outcome)
{
    switch (outcome) {
    case DiagnosisStep::Outcome::Passed:
        return "passed";
    case DiagnosisStep::Outcome::Failed:
        return "FAILED";
    case DiagnosisStep::Outcome::Skipped:
        return "skipped";
    }
    return {};
}

int showSessions(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    return callAndShow(invocation, {{"type", "sessions"}}, &sessionsText, out, err);
}

int releaseSessions(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    protocol::Message request{{"type", "release"}, {"blockSeconds", invocation.block.count()}};
    // A session takes precedence over a lock. Without a session the lock is dereferenced
    // unchecked, so the invocation must hold one of the two.
    if (invocation.session)
        request["session"] = *invocation.session;
    else
        request["lock"] = *invocation.lock;
    return callAndShow(invocation, request, &releaseText, out, err);
}

int showUsage(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    protocol::Message request{{"type", "usage"}, {"since", invocation.since}};
    if (invocation.lock)
        request["lock"] = *invocation.lock;
    // callAndShow tests json before it uses the formatter, so JSON wins when csv is set as well.
    return callAndShow(invocation, request, invocation.csv ? &usageCsv : &usageText, out, err);
}

int printWebUrl(const Invocation& invocation, std::ostream& out, std::ostream& err)
{
    return callAndShow(
        invocation, {{"type", "webLink"}},
        [](const protocol::Message& reply) { return reply.at("url").get<std::string>() + "\n"; }, out, err);
}

int diagnoseServer(const Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err)
{
    DiagnosisOptions options;
    options.model = invocation.model;
    options.key = readKey(in, err);
    const std::string_view model = locks::modelName(invocation.model);
    out << fmt::format("From this computer to the lock server \"{}\", as a console opening {} {} lock:\n",
                       invocation.server, model.starts_with('o') ? "an" : "a", model);
    bool failed = false;
    for (const DiagnosisStep& step : diagnose(invocation.server, options)) {
        const bool skipped = step.outcome == DiagnosisStep::Outcome::Skipped;
        // A skipped step has no status to show; its blank is still padded to nine characters, so
        // the findings stay aligned.
        out << fmt::format("  {:<8} {:<12} {:<9} {}\n", outcomeName(step.outcome), checkName(step.check),
                           skipped ? "" : fmt::format("status {}", step.status), step.finding);
        // A failure does not stop the loop: the remaining steps are still printed, and skipped
        // ones do not affect the exit status.
        failed = failed || step.outcome == DiagnosisStep::Outcome::Failed;
    }
    return failed ? 1 : 0;
}

} // namespace

int runOperatorCommand(const Invocation& invocation, std::istream& in, std::ostream& out, std::ostream& err)
{
    switch (invocation.command) {
    case Invocation::Command::Sessions:
        return showSessions(invocation, out, err);
    case Invocation::Command::Release:
        return releaseSessions(invocation, out, err);
    case Invocation::Command::Diagnose:
        return diagnoseServer(invocation, in, out, err);
    case Invocation::Command::WebUrl:
        return printWebUrl(invocation, out, err);
    case Invocation::Command::Usage:
        return showUsage(invocation, out, err);
    // Serve is not an operator command, so it falls through to the failure status.
    case Invocation::Command::Serve:
        break;
    }
    return 1;
}

} // namespace yelk::server
