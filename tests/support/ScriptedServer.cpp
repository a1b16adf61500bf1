#include "ScriptedServer.h"

#include "TestIdentity.h"
#include "protocol/FrameParser.h"

#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <array>
#include <memory>

namespace yelk::test {

namespace {

// One client's connection; Stream is the TLS stream or the bare socket.
template <class Stream> struct Peer : std::enable_shared_from_this<Peer<Stream>>
{
    Peer(Stream stream, const ScriptedServer::Script& script) : stream(std::move(stream)), script(script) {}

    void read()
    {
        stream.async_read_some(
            asio::buffer(buffer), [self = this->shared_from_this()](asio::error_code error, std::size_t n) {
                if (error)
                    return;
                self->parser.feed({self->buffer.data(), n});
                try {
                    while (auto payload = self->parser.next()) {
                        if (auto reply = self->script(protocol::decodeMessage(*payload)))
                            self->send(protocol::encodeFrame(*reply));
                    }
                } catch (const protocol::FrameError& refused) {
                    self->send(protocol::encodeMessage(
                                   protocol::errorReply(protocol::ErrorCode::Malformed, refused.what())),
                               true);
                    return;
                }
                self->read();
            });
    }

    void send(std::string frame, bool thenClose = false)
    {
        auto kept = std::make_shared<std::string>(std::move(frame));
        asio::async_write(stream, asio::buffer(*kept),
                          [self = this->shared_from_this(), kept, thenClose](asio::error_code, std::size_t) {
                              if (thenClose)
                                  self->stream.lowest_layer().close();
                          });
    }

    Stream stream;
    const ScriptedServer::Script& script;
    protocol::FrameParser parser;
    std::array<char, 4096> buffer;
};

} // namespace

ScriptedServer::ScriptedServer(Script script, Transport transport)
    : m_script(std::move(script)), m_transport(transport), m_tls(testServerContext()),
      m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}), m_port(m_acceptor.local_endpoint().port())
{
    accept();
    m_thread = std::thread([this] { m_io.run(); });
}

ScriptedServer::~ScriptedServer()
{
    m_io.stop();
    m_thread.join();
}

void ScriptedServer::accept()
{
    m_acceptor.async_accept([this](asio::error_code error, asio::ip::tcp::socket socket) {
        if (error)
            return;
        if (m_transport == Transport::PlainText) {
            std::make_shared<Peer<asio::ip::tcp::socket>>(std::move(socket), m_script)->read();
        } else {
            using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
            auto peer = std::make_shared<Peer<TlsStream>>(TlsStream(std::move(socket), m_tls), m_script);
            peer->stream.async_handshake(asio::ssl::stream_base::server, [peer](asio::error_code failed) {
                if (!failed)
                    peer->read();
            });
        }
        accept();
    });
}

} // namespace yelk::test
