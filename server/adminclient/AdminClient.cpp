/*
 * Makes one request to the admin socket and waits for the reply, blocking the caller. callAdmin
 * runs the exchange coroutine on an io_context of its own, so connecting, writing and reading
 * share one timeout, and then decodes the text it collected. An error reply becomes an AdminError,
 * so a returned message is not of type "error". findAdminSocket picks the path to call and does
 * not connect.
 */
#include "server/adminclient/AdminClient.h"

#include "server/adminclient/AdminSocket.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace yelk::server {

namespace {

using asio::local::stream_protocol;

// Replies are one JSON object; a sessions list of many thousands of sessions stays far below.
constexpr std::size_t maxReplySize = 64 * 1024 * 1024;

std::string connectFailure(const std::filesystem::path& socket, const asio::error_code& error)
{
    const std::string where = socket.string();
    if (error == asio::error::access_denied)
        return "Permission denied on " + where + ": run the command as the lock server's own user or as root";
    // A local socket's file outlives its server, so connecting to a leftover file is refused
    // rather than not found.
    if (error == asio::error::connection_refused)
        return "Nothing answers on " + where + ": the lock server that made it is no longer running";
    if (error == asio::error::not_found || error == std::errc::no_such_file_or_directory)
        return "There is no admin socket " + where + ": is the lock server running on this computer?";
    return "Cannot reach the lock server's admin socket " + where + ": " + error.message();
}

// The request is taken by value so that the coroutine keeps the bytes alive while the write is
// pending; socket and path are references that the caller must keep until io is done.
asio::awaitable<std::string> exchange(stream_protocol::socket& socket, const std::filesystem::path& path,
                                      std::string request)
{
    asio::error_code error;
    co_await socket.async_connect(stream_protocol::endpoint(path.string()),
                                  asio::redirect_error(asio::use_awaitable, error));
    if (error)
        throw AdminError(connectFailure(path, error));
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    std::string reply;
    // The reply has no length or end mark here: reading goes on until the server closes its side,
    // so eof is the normal end. Reaching maxReplySize also ends the read, without an error.
    co_await asio::async_read(socket, asio::dynamic_buffer(reply, maxReplySize),
                              asio::redirect_error(asio::use_awaitable, error));
    if (error && error != asio::error::eof)
        throw AdminError("Reading the lock server's answer on " + path.string() +
                         " failed: " + error.message());
    co_return reply;
}

} // namespace

protocol::Message callAdmin(const std::filesystem::path& socketPath, const protocol::Message& request,
                            std::chrono::milliseconds timeout)
{
    // Declared before the socket, which must not outlive its io_context. After a timeout the
    // suspended coroutine is destroyed with io, and its completion handler does not run.
    asio::io_context io;
    stream_protocol::socket socket(io);
    std::optional<std::string> reply;
    std::exception_ptr failure;
    asio::co_spawn(io, exchange(socket, socketPath, request.dump() + "\n"),
                   [&](std::exception_ptr error, std::string text) {
                       // When exchange throws, text arrives empty and reply is still set, so
                       // failure has to be looked at before reply.
                       failure = error;
                       reply = std::move(text);
                   });
    // Returns as soon as the exchange is over, or at the timeout with reply and failure both
    // unset.
    io.run_for(timeout);
    if (failure)
        std::rethrow_exception(failure);
    // The limit is shown in whole seconds, rounded down: 1500 ms reads as 1 s.
    if (!reply)
        throw AdminError("The lock server did not answer on " + socketPath.string() + " within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                         " s");

    protocol::Message answer;
    try {
        answer = protocol::decodeMessage(*reply);
    } catch (const protocol::ProtocolError& error) {
        throw AdminError("The lock server's answer on " + socketPath.string() +
                         " is not understood: " + error.what());
    }
    if (protocol::messageTypeOf(answer) == "error")
        throw AdminError(answer.value("message", "The lock server refused the request"));
    return answer;
}

std::filesystem::path findAdminSocket(const std::optional<std::filesystem::path>& given)
{
    // A given path is not checked for existence; a wrong one shows up when callAdmin connects.
    if (given)
        return *given;
    std::string lookedAt;
    for (const auto& candidate : adminSocketCandidates()) {
        // A socket in a folder this user may not enter is still the one meant: connecting says so.
        std::error_code error;
        if (std::filesystem::exists(candidate, error) || error == std::errc::permission_denied)
            return candidate;
        lookedAt += (lookedAt.empty() ? "" : " or ") + candidate.string();
    }
    throw AdminError("No lock server admin socket at " + lookedAt +
                     ": is the lock server running on this computer? Name its socket with --admin-socket");
}

} // namespace yelk::server
