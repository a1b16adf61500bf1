#pragma once

#include "protocol/Message.h"
#include "server/operator/OperatorHandler.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <filesystem>
#include <functional>
#include <string_view>

namespace yelk::server {

// The operator's way into a running server: a Unix-domain socket that only the server's own user
// (and root) may open, never a network port. The socket file is made 0600 and each caller's
// user id is checked again when it connects. A caller sends one request, a JSON object on one
// line, and gets one reply, a JSON object on one line, after which the server closes.
class AdminChannel
{
public:
    // The reply to a request's text (its line, newline included).
    using Handler = std::function<protocol::Message(std::string_view request)>;

    // Creates the socket at path (and its folder, 0700, if missing); a stale socket left by a
    // server that died is replaced. Throws std::system_error when the path is taken by another
    // file or by a live server, or cannot be made.
    AdminChannel(const asio::any_io_executor& executor, const std::filesystem::path& path, Handler handler);
    // Removes the socket file.
    ~AdminChannel();
    AdminChannel(const AdminChannel&) = delete;
    AdminChannel& operator=(const AdminChannel&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void start();
    void stop();

private:
    asio::awaitable<void> accept();
    asio::awaitable<void> serve(asio::local::stream_protocol::socket socket);

    std::filesystem::path m_path;
    asio::local::stream_protocol::acceptor m_acceptor;
    Handler m_handler;
};

// The admin channel's text over the operator handler: the request's JSON parsed, the typed call
// made (its log names the channel "admin"), the result or the failure encoded as the reply:
// "sessions", "release", "usage" or "webLink"; an error reply for anything else, and for a request the
// store fails.
protocol::Message adminReply(OperatorHandler& handler, std::string_view request,
                             const OperatorHandler::Now& now);

} // namespace yelk::server
