// yelk-bench-echo [--reply-size N]: the network baseline, the least a server on the lock protocol's
// framing can do. One thread, Asio coroutines like the lock server; every frame received (4-byte
// big-endian length, then the payload) is answered at once with one frame, the request itself or,
// with --reply-size, a frame of N payload bytes (the size of the lock server's reply). Listens on
// 127.0.0.1 on a free port, announced on standard error as "listening on 127.0.0.1:PORT".

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t maxPayload = 64 * 1024;

std::string header(std::size_t size)
{
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
            static_cast<char>(size)};
}

asio::awaitable<void> answer(asio::ip::tcp::socket socket, const std::string& reply)
{
    socket.set_option(asio::ip::tcp::no_delay(true));
    std::array<std::uint8_t, 4> length{};
    std::string frame;
    for (;;) {
        if (auto [error, n] = co_await asio::async_read(socket, asio::buffer(length), asTuple); error)
            co_return;
        const std::size_t size = std::size_t(length[0]) << 24 | std::size_t(length[1]) << 16 |
                                 std::size_t(length[2]) << 8 | length[3];
        if (size == 0 || size > maxPayload)
            co_return;
        frame.resize(4 + size);
        std::copy(length.begin(), length.end(), frame.begin());
        if (auto [error, n] =
                co_await asio::async_read(socket, asio::buffer(frame.data() + 4, size), asTuple);
            error)
            co_return;
        const std::string& out = reply.empty() ? frame : reply;
        if (auto [error, n] = co_await asio::async_write(socket, asio::buffer(out), asTuple); error)
            co_return;
    }
}

asio::awaitable<void> accept(asio::ip::tcp::acceptor& acceptor, const std::string& reply)
{
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asTuple);
        if (error)
            co_return;
        asio::co_spawn(acceptor.get_executor(), answer(std::move(socket), reply), asio::detached);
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
    asio::io_context io(1);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::fprintf(stderr, "listening on 127.0.0.1:%u\n", unsigned(acceptor.local_endpoint().port()));
    asio::co_spawn(io, accept(acceptor, reply), asio::detached);
    io.run();
}
