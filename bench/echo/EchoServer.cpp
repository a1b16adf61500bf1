// yelk-bench-echo [--reply-size N]: the network baseline, the least a server on the lock protocol's
// framing can do. One thread, Asio coroutines like the lock server, and TLS as the lock server makes
// it: TLS 1.3 from the same contexts, with a key and self-signed certificate of the server's own kind.
// Every frame received (4-byte big-endian length, then the payload) is answered at once with one
// frame, the request itself or, with --reply-size, a frame of N payload bytes (the size of the lock
// server's reply). Listens on 127.0.0.1 on a free port, announced on standard error as "listening on
// 127.0.0.1:PORT".

#include "tls/Contexts.h"
#include "tls/ServerIdentity.h"

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t maxPayload = 64 * 1024;

std::string header(std::size_t size)
{
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
            static_cast<char>(size)};
}

// The server's TLS context, its identity made in a temporary folder that is gone once the context
// holds it.
asio::ssl::context serverTls()
{
    std::string folder = (std::filesystem::temp_directory_path() / "yelk-bench-echo-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        throw std::system_error(errno, std::generic_category(), "cannot make a folder for the certificate");
    try {
        const yelk::tls::ServerIdentity identity = yelk::tls::ownIdentity(folder);
        asio::ssl::context context = yelk::tls::serverContext(identity.certificate, identity.key);
        std::filesystem::remove_all(folder);
        return context;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
}

asio::awaitable<void> answer(asio::ip::tcp::socket socket, asio::ssl::context& tls, const std::string& reply)
{
    socket.set_option(asio::ip::tcp::no_delay(true));
    asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
    // (GCC 12 miscompiles a co_await in the condition of an if.)
    const auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, asTuple);
    if (handshakeError)
        co_return;
    std::array<std::uint8_t, 4> length{};
    std::string frame;
    for (;;) {
        const auto [headerError, headerBytes] =
            co_await asio::async_read(stream, asio::buffer(length), asTuple);
        if (headerError)
            co_return;
        const std::size_t size = std::size_t(length[0]) << 24 | std::size_t(length[1]) << 16 |
                                 std::size_t(length[2]) << 8 | length[3];
        if (size == 0 || size > maxPayload)
            co_return;
        frame.resize(4 + size);
        std::copy(length.begin(), length.end(), frame.begin());
        const auto [payloadError, payloadBytes] =
            co_await asio::async_read(stream, asio::buffer(frame.data() + 4, size), asTuple);
        if (payloadError)
            co_return;
        const std::string& out = reply.empty() ? frame : reply;
        const auto [writeError, written] = co_await asio::async_write(stream, asio::buffer(out), asTuple);
        if (writeError)
            co_return;
    }
}

asio::awaitable<void> accept(asio::ip::tcp::acceptor& acceptor, asio::ssl::context& tls,
                             const std::string& reply)
{
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asTuple);
        if (error)
            co_return;
        asio::co_spawn(acceptor.get_executor(), answer(std::move(socket), tls, reply), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Answers every frame at once: the baseline server of the lock-server benchmarks."};
    std::size_t replySize = 0;
    app.add_option("--reply-size", replySize, "payload bytes of every reply (default: the request's own)")
        ->check(CLI::Range(std::size_t(0), maxPayload));
    CLI11_PARSE(app, argc, argv);

    const std::string reply = replySize ? header(replySize) + std::string(replySize, 'x') : std::string();
    try {
        asio::ssl::context tls = serverTls();
        asio::io_context io(1);
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        std::fprintf(stderr, "listening on 127.0.0.1:%u\n", unsigned(acceptor.local_endpoint().port()));
        asio::co_spawn(io, accept(acceptor, tls, reply), asio::detached);
        io.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "yelk-bench-echo: %s\n", error.what());
        return 1;
    }
}
