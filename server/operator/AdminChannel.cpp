#include "server/operator/AdminChannel.h"

#include "server/operator/OperatorError.h"
#include "server/operator/UsageView.h"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yelk::server {

namespace {

using asio::local::stream_protocol;
constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds requestDeadline{10};
constexpr std::size_t maxRequestSize = 64 * 1024;
std::system_error failure(std::errc code, const std::string& what)
{
    return std::system_error(std::make_error_code(code), what);
}

// Makes the socket's folder, private to this user, unless it exists.
void makeFolder(const std::filesystem::path& folder)
{
    if (folder.empty() || std::filesystem::exists(folder))
        return;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

// Clears the way for a new socket at path: a socket nobody answers on is a dead server's.
void removeStaleSocket(const asio::any_io_executor& executor, const std::filesystem::path& path)
{
    std::error_code statError;
    const auto status = std::filesystem::symlink_status(path, statError);
    if (statError || !std::filesystem::exists(status))
        return;
    if (!std::filesystem::is_socket(status))
        throw failure(std::errc::file_exists, path.string() + " exists and is not a socket");
    stream_protocol::socket probe(executor);
    asio::error_code error;
    probe.connect(stream_protocol::endpoint(path.string()), error);
    if (!error)
        throw failure(std::errc::address_in_use, "another lock server answers on " + path.string());
    std::filesystem::remove(path);
}

// The caller's user id, as the kernel saw it connect.
std::optional<uid_t> callerUid(stream_protocol::socket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

protocol::Message adminReply(OperatorHandler& handler, std::string_view request,
                             const OperatorHandler::Now& now)
{
    try {
        const protocol::Message message = protocol::decodeMessage(request);
        const std::string_view type = protocol::messageTypeOf(message);
        if (type == "sessions")
            return handler.sessions(now).encode();
        if (type == "release")
            return handler.release(ReleaseOrder::parse(message), now, "admin").encode();
        if (type == "webLink")
            return {{"type", "webLink"}, {"url", handler.webLink(now)}};
        if (type == "usage") {
            OperatorHandler::UsageRequest usage;
            if (message.contains("since"))
                usage.since = protocol::textField(message, "since");
            usage.lock = protocol::optionalIntegerField(message, "lock", protocol::slotRange);
            return encodeUsage(handler.seatUsage(usage, now));
        }
        return operatorErrorReply(OperatorError::UnknownMessage,
                                  "The admin channel knows \"sessions\", \"release\" and \"webLink\" for the sessions "
                                  "and seats of now, and \"usage\" for their history");
    } catch (const OperatorFailure& failure) {
        return operatorErrorReply(failure.code(), failure.what());
    } catch (const protocol::ProtocolError& failure) {
        return operatorErrorReply(OperatorError::Malformed, failure.what());
    } catch (const std::exception& failure) {
        spdlog::error("admin channel: request failed: {}", failure.what());
        return operatorErrorReply(OperatorError::ServerFailed, failure.what());
    }
}

AdminChannel::AdminChannel(const asio::any_io_executor& executor, const std::filesystem::path& path,
                           Handler handler)
    : m_path(path), m_acceptor(executor), m_handler(std::move(handler))
{
    makeFolder(m_path.parent_path());
    removeStaleSocket(executor, m_path);
    m_acceptor.open();
    // The socket is born private: no moment with the umask's looser mode.
    const mode_t previous = ::umask(0177);
    asio::error_code error;
    m_acceptor.bind(stream_protocol::endpoint(m_path.string()), error);
    ::umask(previous);
    if (error)
        throw std::system_error(error, "cannot make the admin socket " + m_path.string());
    std::filesystem::permissions(m_path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    m_acceptor.listen();
}

AdminChannel::~AdminChannel()
{
    stop();
}

void AdminChannel::start()
{
    asio::co_spawn(m_acceptor.get_executor(), accept(), asio::detached);
}

void AdminChannel::stop()
{
    if (!m_acceptor.is_open())
        return;
    asio::error_code ignored;
    m_acceptor.close(ignored);
    std::error_code removeError;
    std::filesystem::remove(m_path, removeError);
}

asio::awaitable<void> AdminChannel::accept()
{
    while (m_acceptor.is_open()) {
        auto [error, socket] = co_await m_acceptor.async_accept(asTuple);
        if (!m_acceptor.is_open())
            co_return;
        if (error) {
            spdlog::warn("admin channel: accepting a caller failed: {}", error.message());
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> AdminChannel::serve(stream_protocol::socket socket)
{
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(requestDeadline);
    deadline.async_wait([&socket](const asio::error_code& error) {
        if (!error)
            socket.close();
    });

    // The request is read even from a caller who is then refused, so that closing afterwards
    // does not reset the connection before the caller has read why.
    std::string request;
    const auto [error, size] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(request, maxRequestSize), '\n', asTuple);
    if (error)
        co_return;
    protocol::Message reply;
    const auto uid = callerUid(socket);
    if (!uid || (*uid != 0 && *uid != ::geteuid())) {
        spdlog::warn("admin channel: refused a caller with user id {}: only user id {} and root may use it",
                     uid ? std::to_string(*uid) : "unknown", ::geteuid());
        reply = operatorErrorReply(OperatorError::Forbidden,
                                   "Only the lock server's own user and root may use its admin channel");
    } else {
        reply = m_handler(std::string_view(request).substr(0, size));
    }
    // Text that is not UTF-8 (a client's description) is sent with replacement characters.
    const std::string text = reply.dump(-1, ' ', false, protocol::Message::error_handler_t::replace) + "\n";
    co_await asio::async_write(socket, asio::buffer(text), asTuple);
    deadline.cancel();
}

} // namespace yelk::server
