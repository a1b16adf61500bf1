/*
 * Answers HTTP requests with the web console. The httplib handlers lead to answer, which copies
 * the request into a WebConsole::Request, has m_console handle it through m_calls, and copies the
 * result into the response; when m_calls gives nothing back, the client gets a 503. The handlers
 * hold this, so the endpoint must stay in place while m_http serves.
 */
#include "server/WebEndpoint.h"

#include <string_view>

namespace yelk::server {

namespace {

// The fields of "a=1&b=2", decoded.
WebConsole::Fields fieldsOf(const std::string& text)
{
    httplib::Params fields;
    httplib::detail::parse_query_text(text, fields);
    return {fields.begin(), fields.end()};
}

WebConsole::Request consoleRequest(const httplib::Request& request)
{
    WebConsole::Request asked;
    // HEAD is asked as GET; httplib itself leaves the body out of a HEAD response.
    asked.method = request.method == "HEAD" ? "GET" : request.method;
    asked.path = request.path;
    if (const auto query = request.target.find('?'); query != std::string::npos)
        asked.query = fieldsOf(request.target.substr(query + 1));
    // Only the start is compared, because a charset may follow the type.
    if (request.method == "POST" &&
        request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        asked.form = fieldsOf(request.body);
    for (std::size_t at = 0; at < request.get_header_value_count("Cookie"); ++at)
        asked.cookieHeaders.push_back(request.get_header_value("Cookie", at));
    // Set only when present: get_header_value gives an empty string for a missing header, which
    // would look like an empty one.
    if (request.has_header("Origin"))
        asked.origin = request.get_header_value("Origin");
    if (request.has_header("Sec-Fetch-Site"))
        asked.fetchSite = request.get_header_value("Sec-Fetch-Site");
    return asked;
}

} // namespace

WebEndpoint::WebEndpoint(const asio::any_io_executor& executor, std::uint16_t port, OperatorHandler& operatorHandler,
                         Clock clock, WebLifetimes lifetimes)
    : WebEndpoint(executor, std::make_unique<LoopbackHttp>(port), operatorHandler, std::move(clock), lifetimes)
{
}

// http->port() must be read before http is moved from, which needs m_console declared ahead of
// m_http in the class: members are initialised in declaration order.
WebEndpoint::WebEndpoint(const asio::any_io_executor& executor, std::unique_ptr<LoopbackHttp> http,
                         OperatorHandler& operatorHandler, Clock clock, WebLifetimes lifetimes)
    : m_console(http->port(), operatorHandler, lifetimes), m_clock(std::move(clock)),
      m_calls(executor, std::chrono::seconds(5)), m_http(std::move(http))
{
    httplib::Server& routes = m_http->routes();
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        this->answer(request, response);
    };
    // Only the console's routes exist, every method goes to it; there is no file serving.
    routes.set_pre_routing_handler([answer](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET" || request.method == "HEAD" || request.method == "POST")
            return httplib::Server::HandlerResponse::Unhandled; // after the body is read
        answer(request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    routes.Get(".*", answer);
    routes.Post(".*", answer);
}

void WebEndpoint::stop()
{
    m_calls.close();
    m_http->stop();
}

void WebEndpoint::answer(const httplib::Request& request, httplib::Response& response)
{
    // The lambda owns its copy of the request, and the clock is read when the call runs, not when
    // the request came.
    const auto answered =
        m_calls.call([this, asked = consoleRequest(request)] { return m_console.handle(asked, m_clock()); });
    if (!answered) {
        response.status = 503;
        response.set_content("The lock server is stopping\n", "text/plain; charset=utf-8");
        return;
    }
    response.status = answered->status;
    // set_header adds rather than replaces, so two headers of one name, such as Set-Cookie, both
    // go out.
    for (const auto& [name, value] : answered->headers)
        response.set_header(name.c_str(), value);
    response.set_content(answered->body, answered->contentType.c_str());
}

} // namespace yelk::server
