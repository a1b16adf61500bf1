#include "RawConnection.h"

#include "BenchServers.h"
#include "ClientFleet.h"

#include "protocol/FrameParser.h"
#include "protocol/Request.h"
#include "store/LockStore.h"
#include "tls/Contexts.h"

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

namespace yelk::bench {

namespace {

// One for every connection: the least a client does is to make its TLS context once.
asio::ssl::context& clientTls()
{
    static asio::ssl::context context = tls::clientContext();
    return context;
}

} // namespace

RawConnection::RawConnection(std::uint16_t port, Handshake when) : m_stream(m_io, clientTls())
{
    m_stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    m_stream.next_layer().set_option(asio::ip::tcp::no_delay(true));
    if (when == Handshake::Now)
        handshake();
}

void RawConnection::handshake()
{
    m_stream.handshake(asio::ssl::stream_base::client);
}

void RawConnection::roundTrip(const std::string& request, std::size_t replyBytes)
{
    asio::write(m_stream, asio::buffer(request));
    m_reply.resize(replyBytes);
    asio::read(m_stream, asio::buffer(m_reply));
}

const std::string& readRequestFrame()
{
    return protocol::Read::frame();
}

std::size_t lockReplySize()
{
    static const std::size_t size = [] {
        LockServerRun server(1);
        ClientFleet client(server.port(), 1);
        KeyProver prover{std::string(store::defaults::classicReadWriteKey)};
        client.connect(1, &prover, benchSlot);
        const auto reply = client.exchange(0, {{"type", "read"}}, "lock");
        return protocol::encodeMessage(reply).size() - protocol::frameHeaderSize;
    }();
    return size;
}

} // namespace yelk::bench
