#pragma once

#include "server/operator/OperatorHandler.h"
#include "server/web/HttpResponse.h"
#include "server/web/WebSessions.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yelk::server {

// The status page's requests without a socket: a request in, its response out, over the operator
// handler (as the operator "web") and the page's logins. Only these routes exist:
//   GET /login?token=…  spends a one-time login secret for a session cookie, then to /
//   GET /               the page          GET /status.json  the page's data
//   POST /release       the release form; same origin (Origin, else Sec-Fetch-Site) and the
//                       session's form token only
// Everything else without a live session's cookie is refused with 403. Runs on the server's thread.
class WebConsole
{
public:
    using Fields = std::multimap<std::string, std::string>;

    struct Request
    {
        std::string method; // GET (HEAD is answered as GET) or POST
        std::string path;   // without the query
        Fields query;
        Fields form; // the body's fields, of a POST
        std::vector<std::string> cookieHeaders;
        std::optional<std::string> origin;
        std::optional<std::string> fetchSite; // Sec-Fetch-Site
    };

    using Response = HttpResponse;

    // port: where the page is served, which links and the same-origin rule name.
    WebConsole(std::uint16_t port, OperatorHandler& operatorHandler, WebLifetimes lifetimes = {});

    // "http://127.0.0.1:PORT/login?token=…", good once, for a short while.
    std::string loginLink(OperatorHandler::Clock::time_point now);
    Response handle(const Request& request, const OperatorHandler::Now& now);

private:
    Response route(const Request& request, const OperatorHandler::Now& now);
    Response login(const Request& request, const OperatorHandler::Now& now);
    Response page(const Request& request, WebSessions::Session& session, const OperatorHandler::Now& now);
    // The page's seat usage section, of the range the query asks for (?range=7d, else 24 hours).
    std::string usageSection(const Request& request, const OperatorHandler::Now& now);
    Response statusJson(const OperatorHandler::Now& now);
    // The report; none when the server could not list its sessions, and failure says why.
    std::optional<SessionsReport> sessionsReport(const OperatorHandler::Now& now, std::string& failure);
    Response release(const Request& request, WebSessions::Session& session, const OperatorHandler::Now& now);
    WebSessions::Session* sessionOf(const Request& request, OperatorHandler::Clock::time_point now);
    bool sameOrigin(const Request& request) const;

    std::string m_origin; // "http://127.0.0.1:PORT"
    std::string m_cookieName;
    OperatorHandler& m_operator;
    WebSessions m_sessions;
};

} // namespace yelk::server
