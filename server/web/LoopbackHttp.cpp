#include "server/web/LoopbackHttp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <list>
#include <system_error>
#include <thread>

namespace yelk::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Awaiting with this yields the error code as a value instead of throwing, so each step can decide
// what a failure means.
constexpr auto asTuple = net::as_tuple(net::use_awaitable);
// After a failed accept (such as running out of descriptors), wait instead of spinning.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
// After answering, what the client still sends is read and dropped for a while before the close,
// so that the kernel does not reset the connection over unread bytes and lose the answer.
constexpr std::chrono::seconds lingerTime{1};
// The drain ends at this many bytes or at lingerTime, whichever comes first.
constexpr std::size_t lingerBytes = 64 * 1024;

// Compares without regard to case; texts of different length are never equal. The casts matter
// because std::tolower is undefined for negative char values.
bool equalText(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string text(beast::string_view view)
{
    return {view.data(), view.size()};
}

// One accepted connection and when it was accepted; its deadlines count from then.
struct Client
{
    explicit Client(tcp::socket socket) : stream(std::move(socket)) {}

    beast::tcp_stream stream;
    net::steady_timer::time_point acceptedAt = net::steady_timer::clock_type::now();
};

} // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    const auto found =
        std::ranges::find_if(headers, [name](const auto& field) { return equalText(field.first, name); });
    return found == headers.end() ? std::nullopt : std::optional(found->second);
}

// Returns repeats as well, which lets answer() tell a single Host from several.
std::vector<std::string> HttpRequest::headersNamed(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [field, value] : headers) {
        if (equalText(field, name))
            values.push_back(value);
    }
    return values;
}

// The port is required: for port 8080, "LOCALHOST:8080" matches but "localhost" alone does not.
bool isOwnHost(std::string_view host, std::uint16_t port)
{
    const std::string suffix = ":" + std::to_string(port);
    return std::ranges::any_of(std::array{"127.0.0.1", "localhost", "[::1]"}, [&](std::string_view name) {
        return equalText(host, std::string(name) + suffix);
    });
}

class LoopbackHttp::Impl
{
public:
    // Each step runs only if the one before succeeded, so the error thrown is the first. A port
    // that cannot be bound thus fails here, before there is a thread to clean up.
    Impl(std::uint16_t port, Handler handler, Limits limits)
        : m_handler(std::move(handler)), m_limits(limits), m_acceptor(m_io), m_retryTimer(m_io)
    {
        const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
        boost::system::error_code error;
        m_acceptor.open(endpoint.protocol(), error);
        // On POSIX systems this lets a restarted server bind again while old connections on the
        // port are still in TIME_WAIT.
        if (!error)
            m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            m_acceptor.bind(endpoint, error);
        if (!error)
            m_acceptor.listen(net::socket_base::max_listen_connections, error);
        if (error)
            throw std::system_error(std::error_code(error.value(), std::system_category()),
                                    "cannot listen on 127.0.0.1:" + std::to_string(port));
        // Asked back from the socket because port 0 lets the system choose, and the Host check
        // needs the real number.
        m_port = m_acceptor.local_endpoint().port();
    }

    // Must run on another thread than the server's own, which cannot join itself. Without start()
    // there is nothing to join.
    ~Impl()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    std::uint16_t port() const { return m_port; }

    // The coroutine is spawned first because run() returns at once when it has no work. Call it
    // once: assigning over a running std::thread terminates the program.
    void start()
    {
        net::co_spawn(m_io, accept(), net::detached);
        m_thread = std::thread([this] { m_io.run(); });
    }

    // The handlers still pending are destroyed with the io_context, closing their connections.
    void stop() { m_io.stop(); }

private:
    net::awaitable<void> accept()
    {
        for (;;) {
            auto [error, socket] = co_await m_acceptor.async_accept(asTuple);
            if (error == net::error::operation_aborted)
                co_return;
            if (error) {
                spdlog::warn("http: accepting a connection on port {} failed: {}", m_port, error.message());
                m_retryTimer.expires_after(acceptRetryDelay);
                co_await m_retryTimer.async_wait(asTuple);
                continue;
            }
            // The serving coroutine owns the client and m_open only observes it, so a finished
            // connection goes away by itself.
            auto client = std::make_shared<Client>(std::move(socket));
            // Room is made before the new client is added, so the list stays within the limit:
            // with 32 open and a limit of 32, the oldest goes and the new one takes the last
            // place.
            makeRoomFor();
            m_open.push_back(client);
            net::co_spawn(m_io, serve(client), net::detached);
        }
    }

    // Closes the oldest open connections while a new one would exceed the bound: a client that
    // opens connections and sends nothing cannot keep the operator's out.
    void makeRoomFor()
    {
        // Finished connections leave the list first, or they would count towards the bound and
        // cost a live client its connection.
        std::erase_if(m_open, [](const std::weak_ptr<Client>& open) { return open.expired(); });
        while (m_open.size() >= m_limits.connections) {
            // Closing makes the client's pending read or write fail, and its coroutine then ends
            // on its own.
            if (const auto oldest = m_open.front().lock())
                oldest->stream.close();
            m_open.pop_front();
        }
    }

    // Takes the pointer by value, so that the coroutine's frame keeps the client alive after
    // accept() has moved on.
    net::awaitable<void> serve(std::shared_ptr<Client> client)
    {
        // Shared by both reads, since reading the headers may already bring in part of the body.
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(maxHeaders));
        parser.body_limit(maxBody);
        // A request's headers must be whole by their deadline, however slowly they trickle in.
        client->stream.expires_at(client->acceptedAt + m_limits.headerDeadline);
        auto [error, ignored] = co_await http::async_read_header(client->stream, buffer, parser, asTuple);
        // A request without a body is complete here. For others the deadline moves on but still
        // counts from the accept: by default, headers done after 1.5 s leave 3.5 s for the body.
        if (!error && !parser.is_done()) {
            client->stream.expires_at(client->acceptedAt + m_limits.requestDeadline);
            std::tie(error, ignored) = co_await http::async_read(client->stream, buffer, parser, asTuple);
        }
        if (error && !isBadRequest(error))
            co_return; // the deadline passed (the stream closed the socket) or the client left
        const HttpResponse response = error ? plainTextResponse(400, "Bad request") : answer(parser.get());
        co_await send(*client, response, !error && parser.get().method() == http::verb::head);
    }

    // Tells a malformed or oversized request, which gets a 400, from a client that is gone. End of
    // stream and a partial message belong to the same error category but mean that the client
    // closed, so nobody is left to answer.
    static bool isBadRequest(const boost::system::error_code& error)
    {
        return error.category() == http::make_error_code(http::error::bad_target).category() &&
               error != http::error::end_of_stream && error != http::error::partial_message;
    }

    HttpResponse answer(const http::request<http::string_body>& message)
    {
        HttpRequest request;
        request.method = text(message.method_string());
        request.target = text(message.target());
        for (const auto& field : message) {
            // The parser bounds the headers as a whole; this bounds each one.
            if (field.name_string().size() + field.value().size() + 2 > maxHeaderLine)
                return plainTextResponse(400, "Bad request: a header line is too long");
            request.headers.emplace_back(text(field.name_string()), text(field.value()));
        }
        request.body = message.body();
        const auto hosts = request.headersNamed("Host");
        // A missing or repeated Host is refused like a foreign one, before the handler sees the
        // request.
        if (hosts.size() != 1 || !isOwnHost(hosts.front(), m_port))
            return plainTextResponse(421, "This server answers only requests for 127.0.0.1:" +
                                              std::to_string(m_port));
        // The client gets a fixed text, while the cause goes to the log.
        try {
            return m_handler(request);
        } catch (const std::exception& failure) {
            spdlog::error("http: {} {} failed: {}", request.method, request.target, failure.what());
            return plainTextResponse(500, "The server failed to answer");
        }
    }

    // The references stay valid because serve() waits for this coroutine and holds both objects in
    // its frame.
    net::awaitable<void> send(Client& client, const HttpResponse& response, bool headOnly)
    {
        http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
        message.set(http::field::content_type, response.contentType);
        // insert keeps several headers of one name, where set would leave only the last.
        for (const auto& [name, value] : response.headers)
            message.insert(name, value);
        message.keep_alive(false);
        message.body() = response.body;
        // Sets Content-Length from the body, so it has to come before a HEAD answer's body is
        // cleared.
        message.prepare_payload();
        if (headOnly)
            message.body().clear(); // Content-Length still tells the GET's length
        // Counted from now, not from the accept, so time spent in the handler does not shorten the
        // write.
        client.stream.expires_after(m_limits.writeDeadline);
        if (auto [error, ignored] = co_await http::async_write(client.stream, message, asTuple); error)
            co_return;
        boost::system::error_code ignoredError;
        // Tells the client that the answer is complete while its own data can still be read.
        client.stream.socket().shutdown(tcp::socket::shutdown_send, ignoredError);
        // Set once for the whole drain, so a client that keeps sending small pieces cannot prolong
        // it.
        client.stream.expires_after(lingerTime);
        std::array<char, 4096> dropped{};
        for (std::size_t read = 0; read < lingerBytes;) {
            auto [error, got] = co_await client.stream.async_read_some(net::buffer(dropped), asTuple);
            if (error)
                break;
            read += got;
        }
    }

    Handler m_handler;
    Limits m_limits;
    // Declared before the acceptor and the timer, which use it and so must be destroyed first.
    net::io_context m_io;
    tcp::acceptor m_acceptor;
    net::steady_timer m_retryTimer;
    std::uint16_t m_port = 0;
    std::list<std::weak_ptr<Client>> m_open; // oldest first
    std::thread m_thread;
};

LoopbackHttp::LoopbackHttp(std::uint16_t port, Handler handler, Limits limits)
    : m_impl(std::make_unique<Impl>(port, std::move(handler), limits))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
LoopbackHttp::~LoopbackHttp() = default;

std::uint16_t LoopbackHttp::port() const
{
    return m_impl->port();
}

void LoopbackHttp::start()
{
    m_impl->start();
}

void LoopbackHttp::stop()
{
    m_impl->stop();
}

} // namespace yelk::server
