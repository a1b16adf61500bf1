#pragma once

#include "auth/Scram.h"
#include "protocol/Message.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The benchmarks' own clients of the lock protocol: many connections on one thread (Asio
// coroutines), so that one process can load a server with hundreds or thousands of sessions. Like the
// network client they speak inside TLS 1.3 and bind their logins to it. The same clients load the
// baseline server, which only answers frames.
namespace yelk::bench {

using Socket = asio::ssl::stream<asio::ip::tcp::socket>;

// Connects to server and makes the TLS handshake.
asio::awaitable<void> connectTls(Socket& socket, const asio::ip::tcp::endpoint& server);

// Proves one key to the server as the network client does, but stretches the key once per salt:
// the client's key stretching is not what the server benchmarks time.
class KeyProver
{
public:
    explicit KeyProver(std::string key) : m_key(std::move(key)) {}
    const auth::Digest& saltedPassword(const std::vector<std::uint8_t>& salt, std::uint32_t iterations);

private:
    std::string m_key;
    std::map<std::string, auth::Digest> m_salted; // by salt
};

asio::awaitable<void> sendFrame(Socket& socket, std::string_view frame);
// The next frame's payload.
asio::awaitable<std::string> receiveFrame(Socket& socket);
// Sends the message and returns the reply, which must be of the expected type.
asio::awaitable<protocol::Message> exchange(Socket& socket, const protocol::Message& request,
                                            std::string_view expectedType);
// Greets the server, opens the lock in slot and logs in with the prover's key, bound to the TLS
// session: the session holds one of the lock's seats.
asio::awaitable<void> seat(Socket& socket, std::int64_t slot, KeyProver& prover);

// The frame a client sends as its request number request.
using FrameMaker = std::function<std::string(int request)>;

// A connection's request loop: count times, sends the next frame and waits for the reply; a reply
// other than expected, when one is given, fails the loop.
asio::awaitable<void> requestLoop(Socket& socket, const FrameMaker& frames, int count,
                                  std::string_view expected = {});

} // namespace yelk::bench
