/*
 * Connects the loopback HTTP server to the WebConsole. A request is parsed on the thread that
 * received it, then handled by the console on the server's thread through m_calls, while the first
 * thread waits for the response. Bad targets are answered with 400 before that step, and a call
 * that brings no result with 503.
 */
#include "server/web/WebEndpoint.h"

#include <boost/url/params_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/url_view.hpp>

#include <string_view>

namespace yelk::server {

namespace {

// The fields of "a=1&b=2", decoded ('+' as a space, as forms send it); none when it is no query.
WebConsole::Fields fieldsOf(std::string_view text)
{
    WebConsole::Fields fields;
    const auto query = boost::urls::parse_query(text);
    if (!query)
        return fields;
    // The first flag is the one that reads '+' as a space. Repeated names all stay in the
    // multimap, which lets the console notice and refuse them.
    for (auto field : boost::urls::params_view(*query, {true, false, false}))
        fields.emplace(std::move(field.key), std::move(field.value));
    return fields;
}

// The console's view of a request; none when its target is no path with a query.
std::optional<WebConsole::Request> consoleRequest(const HttpRequest& request)
{
    const auto target = boost::urls::parse_origin_form(request.target);
    if (!target)
        return std::nullopt;
    WebConsole::Request asked;
    // The console knows only GET and POST, so a HEAD takes the same route as a GET.
    asked.method = request.method == "HEAD" ? "GET" : request.method;
    asked.path = target->path();
    if (target->has_query()) {
        const auto query = target->encoded_query();
        asked.query = fieldsOf({query.data(), query.size()});
    }
    // A body of another type leaves the form empty, and a release then fails for want of its
    // token.
    if (request.method == "POST" &&
        request.header("Content-Type").value_or("").starts_with("application/x-www-form-urlencoded"))
        asked.form = fieldsOf(request.body);
    asked.cookieHeaders = request.headersNamed("Cookie");
    asked.origin = request.header("Origin");
    asked.fetchSite = request.header("Sec-Fetch-Site");
    return asked;
}

} // namespace

// The handler captures this before the members exist, so no request may reach it until
// construction is done; serving is left to start().
WebEndpoint::WebEndpoint(const asio::any_io_executor& executor, std::uint16_t port,
                         OperatorHandler& operatorHandler, Clock clock, WebLifetimes lifetimes)
    : WebEndpoint(executor,
                  std::make_unique<LoopbackHttp>(
                      port, [this](const HttpRequest& request) { return answer(request); }),
                  operatorHandler, std::move(clock), lifetimes)
{
}

// The page's port is known once bound (port 0 picks one); the console's links name it.
WebEndpoint::WebEndpoint(const asio::any_io_executor& executor, std::unique_ptr<LoopbackHttp> http,
                         OperatorHandler& operatorHandler, Clock clock, WebLifetimes lifetimes)
    : m_console(http->port(), operatorHandler, lifetimes), m_clock(std::move(clock)),
      m_calls(executor, std::chrono::seconds(5)), m_http(std::move(http))
{
}

// Closed first, so that requests arriving during the stop get their 503 at once and do not wait
// for a thread that may be busy right here. A call already sent still waits for its result or its
// five seconds.
void WebEndpoint::stop()
{
    m_calls.close();
    m_http->stop();
}

HttpResponse WebEndpoint::answer(const HttpRequest& request)
{
    auto asked = consoleRequest(request);
    if (!asked)
        return plainTextResponse(400, "Bad request: the target is no path");
    // The request is moved into the work, because the work may still run after this caller has
    // given up and returned.
    const auto answered =
        m_calls.call([this, asked = std::move(*asked)] { return m_console.handle(asked, m_clock()); });
    // None means closed or not done within five seconds. In the second case the work stays queued,
    // so a 503 does not prove that a release was not carried out.
    if (!answered)
        return plainTextResponse(503, "The lock server is stopping");
    return *answered;
}

} // namespace yelk::server
