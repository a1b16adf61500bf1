#include "server/LoopbackHttp.h"

#include <spdlog/spdlog.h>

#include <sys/socket.h>
#include <system_error>

namespace yelk::server {

namespace {

constexpr std::size_t workers = 2;
constexpr time_t timeoutSeconds = 5;

// A connection's stream that fails its reads past a number of bytes: the library bounds each
// header line, not how many there are.
class ReadLimit : public httplib::Stream
{
public:
    ReadLimit(httplib::Stream& stream, std::size_t limit) : m_stream(stream), m_left(limit) {}

    bool is_readable() const override { return m_left > 0 && m_stream.is_readable(); }
    bool is_writable() const override { return m_stream.is_writable(); }
    ssize_t read(char* data, std::size_t size) override
    {
        if (m_left == 0)
            return -1;
        const ssize_t got = m_stream.read(data, std::min(size, m_left));
        if (got > 0)
            m_left -= static_cast<std::size_t>(got);
        return got;
    }
    ssize_t write(const char* data, std::size_t size) override { return m_stream.write(data, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        m_stream.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        m_stream.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return m_stream.socket(); }

private:
    httplib::Stream& m_stream;
    std::size_t m_left;
};

// cpp-httplib's server answering one request per connection, read through a ReadLimit. The
// library's own socket stream (with its timeouts) comes from its process_client_socket.
class BoundedServer : public httplib::Server
{
    bool process_and_close_socket(socket_t socket) override
    {
        const bool answered = httplib::detail::process_client_socket(
            socket, timeoutSeconds, 0, timeoutSeconds, 0, [this](httplib::Stream& stream) {
                ReadLimit limited(stream, LoopbackHttp::maxRequest);
                bool closed = false;
                return process_request(limited, true, closed, nullptr);
            });
        ::shutdown(socket, SHUT_RDWR);
        httplib::detail::close_socket(socket);
        return answered;
    }
};

} // namespace

LoopbackHttp::LoopbackHttp(std::uint16_t port) : m_server(std::make_unique<BoundedServer>())
{
    m_server->new_task_queue = [] { return new httplib::ThreadPool(workers); };
    m_server->set_payload_max_length(maxRequest);
    // The library would put the exception's text in a header.
    m_server->set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                       std::exception_ptr failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            spdlog::error("http: {} {} failed: {}", request.method, request.path, error.what());
        }
        response.status = 500;
        response.set_content("The server failed to answer\n", "text/plain; charset=utf-8");
    });
    const int bound = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                                : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::system_error(std::make_error_code(std::errc::address_in_use),
                                "cannot listen on 127.0.0.1:" + std::to_string(port));
    m_port = static_cast<std::uint16_t>(bound);
}

LoopbackHttp::~LoopbackHttp()
{
    stop();
    if (m_listener.joinable())
        m_listener.join();
}

void LoopbackHttp::start()
{
    m_listener = std::thread([this] {
        m_server->listen_after_bind();
        m_ended = true;
    });
    // stop() does nothing to a server that is not running yet.
    while (!m_server->is_running() && !m_ended)
        std::this_thread::yield();
}

void LoopbackHttp::stop()
{
    m_server->stop();
}

} // namespace yelk::server
