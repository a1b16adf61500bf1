/*
 * Answers GET /metrics with text from a render function and refuses other methods and paths.
 * Rendering goes through m_calls, and its outcome picks the status: 200 with the text, 500 when it
 * threw, 503 when the call brought no result.
 */
#include "server/web/MetricsEndpoint.h"

#include <spdlog/spdlog.h>

namespace yelk::server {

namespace {

constexpr std::string_view onlyMetrics = "Only GET /metrics is served";

} // namespace

MetricsEndpoint::MetricsEndpoint(const asio::any_io_executor& executor, std::uint16_t port,
                                 std::function<std::string()> render)
    : m_render(std::move(render)), m_calls(executor, std::chrono::seconds(5)),
      m_http(port, [this](const HttpRequest& request) { return answer(request); })
{
}

void MetricsEndpoint::stop()
{
    m_calls.close();
    m_http.stop();
}

HttpResponse MetricsEndpoint::answer(const HttpRequest& request)
{
    if (request.method != "GET")
        return plainTextResponse(405, onlyMetrics);
    // Drops the query, so "/metrics?x=1" is served too; without a '?', find gives npos and the
    // whole target is compared.
    if (request.target.substr(0, request.target.find('?')) != "/metrics")
        return plainTextResponse(404, onlyMetrics);
    struct Rendered
    {
        std::string text; // the metrics, or why they could not be made
        bool failed = false;
    };
    // Exceptions are caught inside the call and returned as data, so their message reaches the log
    // and the answer below.
    const auto rendered = m_calls.call([this] {
        try {
            return Rendered{m_render()};
        } catch (const std::exception& failure) {
            return Rendered{failure.what(), true};
        }
    });
    if (rendered && !rendered->failed)
        return {200, "text/plain; version=0.0.4; charset=utf-8", rendered->text, {}};
    const std::string why = rendered ? rendered->text : "the server is stopping";
    spdlog::error("metrics: {}", why);
    return plainTextResponse(rendered ? 500 : 503, why);
}

} // namespace yelk::server
