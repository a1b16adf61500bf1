#include "FrameClient.h"

#include "protocol/FrameParser.h"
#include "protocol/ScramExchange.h"
#include "tls/ChannelBinding.h"

#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <stdexcept>

namespace yelk::bench {

const auth::Digest& KeyProver::saltedPassword(const std::vector<std::uint8_t>& salt, std::uint32_t iterations)
{
    auto [entry, added] = m_salted.try_emplace(std::string(salt.begin(), salt.end()));
    if (added)
        entry->second = auth::saltedPassword(m_key, salt, iterations);
    return entry->second;
}

asio::awaitable<void> connectTls(Socket& socket, const asio::ip::tcp::endpoint& server)
{
    co_await socket.next_layer().async_connect(server, asio::use_awaitable);
    socket.next_layer().set_option(asio::ip::tcp::no_delay(true));
    co_await socket.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
}

asio::awaitable<void> sendFrame(Socket& socket, std::string_view frame)
{
    co_await asio::async_write(socket, asio::buffer(frame), asio::use_awaitable);
}

asio::awaitable<std::string> receiveFrame(Socket& socket)
{
    std::array<std::uint8_t, protocol::frameHeaderSize> header{};
    co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
    const std::size_t size =
        std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 | std::size_t(header[2]) << 8 | header[3];
    if (size == 0 || size > protocol::maxPayloadSize)
        throw std::runtime_error("the server sent a frame of " + std::to_string(size) + " bytes");
    std::string payload(size, '\0');
    co_await asio::async_read(socket, asio::buffer(payload), asio::use_awaitable);
    co_return payload;
}

asio::awaitable<protocol::Message> exchange(Socket& socket, const protocol::Message& request,
                                            std::string_view expectedType)
{
    co_await sendFrame(socket, protocol::encodeMessage(request));
    protocol::Message reply = protocol::decodeMessage(co_await receiveFrame(socket));
    if (protocol::messageTypeOf(reply) != expectedType)
        throw std::runtime_error("the server answered " + reply.dump() + " instead of " +
                                 std::string(expectedType));
    co_return reply;
}

namespace {
// The proof message answering a challenge on the TLS session whose channel binding text is binding:
// one proof for every candidate it names.
protocol::Message proofFor(const protocol::Message& challenge, const std::string& clientNonce,
                           const std::string& binding, KeyProver& prover)
{
    const std::string nonce = protocol::textField(challenge, "nonce");
    protocol::Message proofs = protocol::Message::array();
    for (const protocol::LoginCandidate& candidate :
         protocol::candidatesFromMessage(protocol::arrayField(challenge, "candidates"))) {
        const auth::Digest proof = auth::proofFromClientKey(
            auth::clientKey(prover.saltedPassword(candidate.salt, candidate.iterations)),
            protocol::authMessage(clientNonce, nonce, candidate, binding));
        proofs.push_back({{"lock", candidate.slot},
                          {"role", locks::roleName(candidate.role)},
                          {"proof", protocol::toBase64(proof)}});
    }
    return {{"type", "proof"}, {"channelBinding", binding}, {"proofs", std::move(proofs)}};
}
} // namespace

asio::awaitable<void> seat(Socket& socket, std::int64_t slot, KeyProver& prover)
{
    // Messages are made before each co_await: GCC 12 cannot keep an initializer list across one.
    const protocol::Message hello{{"type", "hello"}, {"protocol", protocol::protocolVersion}};
    co_await exchange(socket, hello, "welcome");
    const protocol::Message open{{"type", "open"}, {"model", "classic"}, {"lock", slot}};
    co_await exchange(socket, open, "opened");
    const std::string clientNonce = protocol::makeNonce();
    const protocol::Message login{
        {"type", "login"}, {"nonce", clientNonce}, {"channelBinding", protocol::channelBindingType}};
    const protocol::Message challenge = co_await exchange(socket, login, "challenge");
    const std::string binding = protocol::channelBindingText(tls::channelBinding(socket.native_handle()));
    co_await exchange(socket, proofFor(challenge, clientNonce, binding, prover), "loggedIn");
}

asio::awaitable<void> requestLoop(Socket& socket, const FrameMaker& frames, int count,
                                  std::string_view expected)
{
    for (int i = 0; i < count; ++i) {
        co_await sendFrame(socket, frames(i));
        const std::string reply = co_await receiveFrame(socket);
        if (!expected.empty() && reply != expected)
            throw std::runtime_error("the server answered " + reply + " instead of " + std::string(expected));
    }
}

} // namespace yelk::bench
