#include "server/MetricsEndpoint.h"

#include <spdlog/spdlog.h>


namespace yelk::server {

namespace {

constexpr std::string_view plainText = "text/plain; charset=utf-8";
constexpr std::string_view onlyMetrics = "Only GET /metrics is served\n";

} // namespace

MetricsEndpoint::MetricsEndpoint(const asio::any_io_executor& executor, std::uint16_t port,
                                 std::function<std::string()> render)
    : m_render(std::move(render)), m_calls(executor, std::chrono::seconds(5)), m_http(port)
{
    httplib::Server& routes = m_http.routes();
    routes.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "GET")
            return httplib::Server::HandlerResponse::Unhandled;
        response.status = 405;
        response.set_content(onlyMetrics.data(), onlyMetrics.size(), plainText.data());
        return httplib::Server::HandlerResponse::Handled;
    });
    routes.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        struct Rendered
        {
            std::string text; // the metrics, or why they could not be made
            bool failed = false;
        };
        const auto rendered = m_calls.call([this] {
            try {
                return Rendered{m_render()};
            } catch (const std::exception& failure) {
                return Rendered{failure.what(), true};
            }
        });
        if (rendered && !rendered->failed) {
            response.set_content(rendered->text, "text/plain; version=0.0.4; charset=utf-8");
            return;
        }
        const std::string why = rendered ? rendered->text : "the server is stopping";
        spdlog::error("metrics: {}", why);
        response.status = rendered ? 500 : 503;
        response.set_content(why + "\n", plainText.data());
    });
    routes.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404)
            response.set_content(onlyMetrics.data(), onlyMetrics.size(), plainText.data());
    });
}

void MetricsEndpoint::stop()
{
    m_calls.close();
    m_http.stop();
}

} // namespace yelk::server
