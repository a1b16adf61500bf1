/*
 * Answers the status page's requests: handle passes each one to route and then adds the security
 * headers to whatever comes back. Apart from the login, route first looks for a live session by
 * cookie and only then chooses by path. The page and its JSON read a fresh report from the
 * operator handler, while a release changes something there and leaves its outcome as a notice in
 * the session. The browser is then redirected to the page, which shows that notice once. Login
 * secrets, sessions and their last use are kept in m_sessions.
 */
#include "server/web/WebConsole.h"

#include "locks/Utf8Text.h"
#include "server/operator/OperatorError.h"
#include "server/operator/SessionsView.h"
#include "server/service/ServerSettings.h"
#include "server/web/StatusPage.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <ctime>

namespace yelk::server {

namespace {

using Response = WebConsole::Response;

// A 303 makes the browser fetch the location with GET even after a POST, so reloading the page
// that follows does not send the release again.
Response seeOther(std::string location)
{
    return {303, "text/plain; charset=utf-8", "See " + location + "\n", {{"Location", location}}};
}

// The field's one value; none when missing or given more than once.
std::optional<std::string> onlyValue(const WebConsole::Fields& fields, const std::string& name)
{
    // A field given twice is treated like a missing one, so that no caller has to choose between
    // two values.
    if (fields.count(name) != 1)
        return std::nullopt;
    return fields.find(name)->second;
}

// The values of the cookies called name in the Cookie headers ("a=1; b=2").
std::vector<std::string_view> cookieValues(const std::vector<std::string>& headers, std::string_view name)
{
    // The values are views into the headers' strings and are valid only as long as those are.
    std::vector<std::string_view> values;
    for (std::string_view header : headers) {
        while (!header.empty()) {
            // For "a=1; b=2" the first round takes "a=1" and leaves " b=2"; the second finds no
            // semicolon, takes the rest and empties the header, which ends the loop.
            const auto end = header.find(';');
            std::string_view pair = header.substr(0, end);
            header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
            // A pair of blanks only, or an empty one, makes the search return npos; the min turns
            // that into removing the whole pair.
            pair.remove_prefix(std::min(pair.find_first_not_of(' '), pair.size()));
            // The equals sign must follow the name at once, or a search for yelk-lockserver-80
            // would also take the cookie of yelk-lockserver-8080.
            if (pair.starts_with(name) && pair.substr(name.size()).starts_with('='))
                values.push_back(pair.substr(name.size() + 1));
        }
    }
    return values;
}

// The time of day in the computer's own time zone, in whole seconds, such as 09:05:00. The
// reentrant localtime_r fills the local struct instead of a buffer shared by the process.
std::string clockTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:%H:%M:%S}", local);
}

const std::string notLoggedIn =
    "Not logged in: open a link from \"yelk-lockserver web-url\", run on the lock server's computer";

} // namespace

// The origin is used for the login links and compared letter for letter in sameOrigin, so the port
// has to be the one really bound, not 0.
WebConsole::WebConsole(std::uint16_t port, OperatorHandler& operatorHandler, WebLifetimes lifetimes)
    : m_origin(fmt::format("http://127.0.0.1:{}", port)),
      // Cookies do not tell ports apart: each server's page has its own.
      m_cookieName(fmt::format("yelk-lockserver-{}", port)), m_operator(operatorHandler),
      m_sessions(lifetimes)
{
}

// Every call issues a secret of its own, which login later redeems.
std::string WebConsole::loginLink(OperatorHandler::Clock::time_point now)
{
    return m_origin + "/login?token=" + m_sessions.issueLoginSecret(now);
}

// The headers are added here and not in the routes, so refusals and redirects carry them as well.
// They go in front, and a route's own headers, such as Location and Set-Cookie, follow.
Response WebConsole::handle(const Request& request, const OperatorHandler::Now& now)
{
    Response response = route(request, now);
    response.headers.insert(response.headers.begin(),
                            {{"Content-Security-Policy", statusPageSecurityPolicy()},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"X-Frame-Options", "DENY"}});
    return response;
}

// The order of the checks decides the answer: a PUT gets 405 even without a session, and an
// unknown path gets 404 only with one, otherwise 403.
Response WebConsole::route(const Request& request, const OperatorHandler::Now& now)
{
    const bool get = request.method == "GET";
    if (!get && request.method != "POST")
        return plainTextResponse(405, "Only GET and POST are served");
    // Has to come before the session check, since a browser that logs in has no cookie yet. A POST
    // to /login falls through and ends in 403 or 404.
    if (request.path == "/login" && get)
        return login(request, now);
    WebSessions::Session* session = sessionOf(request, now.steady);
    if (!session)
        return plainTextResponse(403, notLoggedIn);
    if (request.path == "/")
        return get ? page(request, *session, now) : plainTextResponse(405, "The page is read with GET");
    if (request.path == "/status.json")
        return get ? statusJson(now) : plainTextResponse(405, "The page's data is read with GET");
    if (request.path == "/release")
        return get ? plainTextResponse(405, "A release is sent with the page's form")
                   : release(request, *session, now);
    return plainTextResponse(404, "No such page: the status page is /");
}

Response WebConsole::login(const Request& request, const OperatorHandler::Now& now)
{
    const auto secret = onlyValue(request.query, "token");
    // A missing or repeated token never reaches redeem and is refused with the same answer as a
    // bad one.
    WebSessions::Session* session = secret ? m_sessions.redeem(*secret, now.steady) : nullptr;
    if (!session) {
        spdlog::warn("web: refused a login link that is unknown, used or expired");
        return plainTextResponse(
            403, "This link is used or expired: a link works once, within a minute. Ask for a new "
                 "one with \"yelk-lockserver web-url\"");
    }
    spdlog::info("web: a browser logged in to the status page with a one-time link");
    // The redirect also takes the browser away from the address that holds the token. The cookie
    // has no expiry of its own, so the browser drops it with its session, and the server decides
    // by m_sessions how long it counts.
    Response response = seeOther("/");
    response.headers.emplace_back("Set-Cookie", m_cookieName + "=" + session->cookie +
                                                    "; HttpOnly; SameSite=Strict; Path=/");
    return response;
}

// Builds the report first and touches the session only when that worked: after a 500 the notice is
// still there for the next load, and the last use is unchanged.
Response WebConsole::page(const Request& request, WebSessions::Session& session,
                          const OperatorHandler::Now& now)
{
    std::string failure;
    const auto report = sessionsReport(now, failure);
    if (!report)
        return plainTextResponse(500, failure);
    session.lastUse = now.steady;
    // Taken out of the session while it is read, so a reload shows the page without it.
    const std::string notice = std::exchange(session.notice, {});
    return {200,
            "text/html; charset=utf-8",
            statusPageHtml(report->encode(), session.formToken, notice, clockTime(now.wall),
                           usageSection(request, now)),
            {}};
}

// Failures end up as text inside the section, so the locks and sessions are shown even when the
// usage is not.
std::string WebConsole::usageSection(const Request& request, const OperatorHandler::Now& now)
{
    // A missing or repeated range compares unequal to "7d" and so gives 24 hours, as does any
    // other value.
    const bool week = onlyValue(request.query, "range") == "7d";
    OperatorHandler::UsageRequest usage;
    usage.since = week ? "7d" : "24h";
    usage.bucket = week ? std::chrono::minutes(60) : std::chrono::minutes(5);
    try {
        // An OperatorFailure is only told on the page; other exceptions are logged too.
        return usageSectionHtml(m_operator.seatUsage(usage, now), week);
    } catch (const OperatorFailure& failure) {
        return usageMissingHtml(failure.what());
    } catch (const std::exception& failure) {
        spdlog::error("web: the usage report failed: {}", failure.what());
        return usageMissingHtml(std::string("The usage report failed: ") + failure.what());
    }
}

Response WebConsole::statusJson(const OperatorHandler::Now& now)
{
    // Refreshing is not the operator's use: a page left open still ends after the idle time.
    std::string failure;
    const auto report = sessionsReport(now, failure);
    if (!report)
        return plainTextResponse(500, failure);
    // Written without indentation. Bytes that are not valid UTF-8 are replaced, where the default
    // handling would throw and lose the whole answer.
    return {
        200,
        "application/json",
        statusPageJson(report->encode()).dump(-1, ' ', false, protocol::Message::error_handler_t::replace),
        {}};
}

// Turns an exception into none plus its text, so that page and statusJson can both answer 500 with
// the reason.
std::optional<SessionsReport> WebConsole::sessionsReport(const OperatorHandler::Now& now,
                                                         std::string& failure)
{
    try {
        return m_operator.sessions(now);
    } catch (const std::exception& error) {
        spdlog::error("web: listing the sessions failed: {}", error.what());
        failure = error.what();
        return std::nullopt;
    }
}

// Checks where the form came from, then its token, then its fields, and only then acts. The first
// three refuse with an error status; from the range check on, each outcome becomes the session's
// notice and a redirect to the page.
Response WebConsole::release(const Request& request, WebSessions::Session& session,
                             const OperatorHandler::Now& now)
{
    if (!sameOrigin(request)) {
        spdlog::warn("web: refused a change sent from another origin");
        return plainTextResponse(403, "Changes are taken from this page only");
    }
    const auto formToken = onlyValue(request.form, "formToken");
    if (!formToken || !sameSecret(*formToken, session.formToken)) {
        spdlog::warn("web: refused a change without this session's form token");
        return plainTextResponse(403, "The form is not this page's: reload the page and try again");
    }
    const auto sessionField = onlyValue(request.form, "session");
    const auto lockField = onlyValue(request.form, "lock");
    const auto target = locks::wholeNumber(sessionField.value_or(lockField.value_or("")));
    const std::string minutesText = onlyValue(request.form, "blockMinutes").value_or("");
    // Missing or blank minutes count as 0, so a release can be sent without naming a block.
    const auto minutes =
        minutesText.empty() ? std::optional<std::int64_t>(0) : locks::wholeNumber(minutesText);
    // The two sides are equal when both fields are given or neither is: session=7 alone passes,
    // session=7 with lock=3 does not.
    if (sessionField.has_value() == lockField.has_value() || !target || !minutes)
        return plainTextResponse(
            400, "A release names a session or a lock by number, and blocks for whole minutes");

    // The form's field is in minutes, so its bounds are told in minutes, not in the operator
    // request's seconds.
    const auto longestMinutes = std::chrono::duration_cast<std::chrono::minutes>(longestDuration).count();
    // Set before the range check, so an attempt with too many minutes still counts as use, unlike
    // a form refused above.
    session.lastUse = now.steady;
    if (*minutes < 0 || *minutes > longestMinutes) {
        session.notice =
            "Nothing was released: a block lasts from 0 to " + std::to_string(longestMinutes) + " minutes";
        return seeOther("/");
    }
    const ReleaseOrder order{sessionField ? ReleaseOrder::Target::Session : ReleaseOrder::Target::Lock,
                             *target, std::chrono::minutes(*minutes)};
    try {
        session.notice = releaseText(m_operator.release(order, now, "web").encode());
    } catch (const OperatorFailure& refusal) {
        session.notice = refusal.what();
    } catch (const std::exception& failure) {
        spdlog::error("web: a release failed: {}", failure.what());
        session.notice = failure.what();
    }
    return seeOther("/");
}

// A browser may send several cookies of one name, so each is tried and an outdated one does not
// hide a live one behind it.
WebSessions::Session* WebConsole::sessionOf(const Request& request, OperatorHandler::Clock::time_point now)
{
    for (const std::string_view cookie : cookieValues(request.cookieHeaders, m_cookieName)) {
        if (WebSessions::Session* session = m_sessions.find(cookie, now))
            return session;
    }
    return nullptr;
}

// A named origin decides alone, and Sec-Fetch-Site is not asked. With neither header the result is
// false, as an absent value never equals the text.
bool WebConsole::sameOrigin(const Request& request) const
{
    // Under the page's no-referrer policy a browser sends its form with "Origin: null"; then only
    // Sec-Fetch-Site tells where the form was.
    if (request.origin && *request.origin != "null")
        return *request.origin == m_origin;
    return request.fetchSite == "same-origin";
}

} // namespace yelk::server
