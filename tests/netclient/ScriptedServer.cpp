/*
 * Serves framed protocol messages on a loopback port, with a script function deciding each reply.
 * The constructor starts accepting and then runs the io_context on one thread, so the handlers and
 * the script calls follow one another without locks. Each connection becomes a Peer that reads,
 * parses, asks the script and reads again.
 */
#include "ScriptedServer.h"

#include "protocol/FrameParser.h"

#include <asio/write.hpp>

#include <array>
#include <memory>

namespace yelk::test {

namespace {

struct Peer : std::enable_shared_from_this<Peer>
{
    Peer(asio::ip::tcp::socket socket, const ScriptedServer::Script& script)
        : socket(std::move(socket)), script(script)
    {
    }

    void read()
    {
        // The handler holds the Peer through self, and nothing else does for long. After an error
        // no new read is started and the Peer goes away.
        socket.async_read_some(
            asio::buffer(buffer), [self = shared_from_this()](asio::error_code error, std::size_t n) {
                if (error)
                    return;
                self->parser.feed({self->buffer.data(), n});
                // One read may bring several frames or only part of one, so the parser is drained
                // before reading on.
                while (auto payload = self->parser.next()) {
                    if (auto reply = self->script(protocol::decodeMessage(*payload))) {
                        // The write finishes after this scope ends, so its handler shares
                        // ownership of the bytes.
                        auto frame = std::make_shared<std::string>(protocol::encodeFrame(*reply));
                        asio::async_write(self->socket, asio::buffer(*frame),
                                          [frame](asio::error_code, std::size_t) {});
                    }
                }
                self->read();
            });
    }

    asio::ip::tcp::socket socket;
    const ScriptedServer::Script& script;
    protocol::FrameParser parser;
    std::array<char, 4096> buffer;
};

} // namespace

ScriptedServer::ScriptedServer(Script script)
    : m_script(std::move(script)), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}),
      m_port(m_acceptor.local_endpoint().port())
{
    // Must come before the thread starts, because run() returns at once when there is no work.
    accept();
    m_thread = std::thread([this] { m_io.run(); });
}

ScriptedServer::~ScriptedServer()
{
    // Stopping makes run() return despite the pending accept; without it the join would wait
    // forever.
    m_io.stop();
    m_thread.join();
}

void ScriptedServer::accept()
{
    m_acceptor.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
        if (error)
            return;
        std::make_shared<Peer>(std::move(socket), m_script)->read();
        accept();
    });
}

} // namespace yelk::test
