/*
 * Plays a client of the lock server step by step over blocking sockets, so that tests can send
 * correct or broken traffic. The constructor connects and, for TLS, shakes hands; send encodes a
 * message and hands it to sendBytes, which picks the TLS stream or the bare socket. login builds
 * on sendLogin, which goes through hello, open and login in that order, answers the challenge with
 * proofs tied to the TLS session, and leaves the verdict to be received. adminRequest is separate:
 * one line each way over a Unix domain socket.
 */
#include "RawPeer.h"

#include "protocol/ScramExchange.h"
#include "tls/ChannelBinding.h"
#include "tls/Contexts.h"

#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>

namespace yelk::test {

RawPeer::RawPeer(std::uint16_t port, const std::string& from, Transport transport)
    : m_tls(tls::clientContext()), m_stream(m_io, m_tls), m_transport(transport)
{
    auto& socket = m_stream.next_layer();
    socket.open(asio::ip::tcp::v4());
    // Port 0 lets the system choose one. Binding has to come before connecting, or the system
    // would choose the source address too.
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const timeval bound{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // Stays clear in plain text, so connected() is then true. A failed handshake is recorded here,
    // whereas a failed connect above throws.
    asio::error_code failed;
    if (m_transport == Transport::Tls)
        m_stream.handshake(asio::ssl::stream_base::client, failed);
    m_connected = !failed;
}

void RawPeer::sendBytes(std::string_view bytes)
{
    asio::error_code ignored; // a server that already closed the connection is what some tests want
    if (m_transport == Transport::Tls)
        asio::write(m_stream, asio::buffer(bytes.data(), bytes.size()), ignored);
    else
        asio::write(m_stream.next_layer(), asio::buffer(bytes.data(), bytes.size()), ignored);
}

// Bypasses the TLS stream even when the transport is Tls, so the server receives these bytes
// unencrypted.
void RawPeer::sendRaw(std::string_view bytes)
{
    asio::error_code ignored;
    asio::write(m_stream.next_layer(), asio::buffer(bytes.data(), bytes.size()), ignored);
}

void RawPeer::send(const protocol::Message& message)
{
    sendBytes(protocol::encodeMessage(message));
}

std::optional<protocol::Message> RawPeer::receive()
{
    protocol::FrameParser parser;
    parser.feed(m_received);
    m_received.clear();
    for (;;) {
        // A message can arrive in pieces; the parser gathers them over several reads until it
        // holds a whole payload.
        if (auto payload = parser.next())
            return protocol::decodeMessage(*payload);
        char buffer[4096];
        asio::error_code error;
        const std::size_t size = m_transport == Transport::Tls
                                     ? m_stream.read_some(asio::buffer(buffer), error)
                                     : m_stream.next_layer().read_some(asio::buffer(buffer), error);
        if (error)
            return std::nullopt;
        // Only the first size bytes of buffer were filled by this read.
        parser.feed({buffer, size});
    }
}

std::optional<protocol::Message> RawPeer::login(std::string_view key)
{
    // Empty when the server gave no reply at some step; otherwise the reply that came in place of
    // a challenge.
    if (!sendLogin(key))
        return m_lastReply;
    return receive();
}

bool RawPeer::sendLogin(std::string_view key)
{
    // Otherwise login could return a reply left from an earlier attempt on this connection.
    m_lastReply.reset();
    send({{"type", "hello"}, {"protocol", protocol::protocolVersion}});
    // Only a missing reply stops the login here; what the reply says is not looked at, and the
    // same goes for open.
    if (!receive())
        return false;
    send({{"type", "open"}, {"model", "classic"}});
    if (!receive())
        return false;
    const std::string clientNonce = protocol::makeNonce();
    send({{"type", "login"}, {"nonce", clientNonce}, {"channelBinding", protocol::channelBindingType}});
    const auto challenge = receive();
    if (!challenge || protocol::messageTypeOf(*challenge) != "challenge") {
        m_lastReply = challenge;
        return false;
    }
    const std::string nonce = protocol::textField(*challenge, "nonce");
    // The same binding text goes into every authMessage and into the proof message itself, so both
    // describe this one TLS session.
    const std::string binding = protocol::channelBindingText(tls::channelBinding(m_stream.native_handle()));
    protocol::Message proofs = protocol::Message::array();
    // The challenge may list several pairs of lock and role, and the key is proved against each of
    // them without checking whether it fits, so a test can also log in with a wrong key.
    for (const auto& candidate :
         protocol::candidatesFromMessage(protocol::arrayField(*challenge, "candidates"))) {
        const auto answer =
            protocol::proveKey(key, protocol::authMessage(clientNonce, nonce, candidate, binding), candidate);
        proofs.push_back({{"lock", candidate.slot},
                          {"role", locks::roleName(candidate.role)},
                          {"proof", protocol::toBase64(answer.proof)}});
    }
    send({{"type", "proof"}, {"channelBinding", binding}, {"proofs", std::move(proofs)}});
    return true;
}

std::optional<protocol::Message> adminRequest(const std::filesystem::path& socket, std::string_view request)
{
    asio::io_context io;
    asio::local::stream_protocol::socket caller(io);
    caller.connect(socket.string());
    asio::write(caller, asio::buffer(std::string(request) + "\n"));
    std::string reply;
    asio::error_code error;
    const std::size_t size = asio::read_until(caller, asio::dynamic_buffer(reply), '\n', error);
    if (error)
        return std::nullopt;
    // read_until may have read beyond the newline; size counts up to and including it, so anything
    // after the first line is cut off.
    return protocol::Message::parse(reply.substr(0, size));
}

} // namespace yelk::test
