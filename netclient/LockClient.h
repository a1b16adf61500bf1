#pragma once

#include "locks/Lock.h"
#include "netclient/LoginExchange.h"
#include "netclient/NetError.h"
#include "netclient/ServerAddress.h"
#include "protocol/LockRecord.h"
#include "protocol/Message.h"
#include "protocol/Reply.h"
#include "protocol/Request.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::netclient {

class FramedLink;

struct ClientOptions
{
    // Looking up, connecting and the handshake together.
    std::chrono::milliseconds connectTimeout{3000};
    // Any other call, from the request to the reply.
    std::chrono::milliseconds callTimeout{5000};
};

// A lock the server offers after open, with its seats at that moment.
struct OpenedLock
{
    std::int64_t slot = 0;
    std::int32_t seats = 0; // the lock's NTUser cell
    std::int32_t onLineUsers = 0;
    bool seatFree() const { return onLineUsers < seats; }
};

using protocol::LockState;

// A synchronous client of the lock server for one thread. Every call returns or throws NetError
// within its timeout (a login: its call timeout and the server's longest hold of a proof,
// protocol::longestLoginHold; one that must connect again also the connect timeout). After an Exchange
// failure the connection is closed, unless the server only failed that one request; connect() starts over.
// Keys are used only to compute login proofs: they never leave the process and are not kept.
class LockClient
{
public:
    explicit LockClient(ClientOptions options = {});
    // Says goodbye to the server, freeing the seat at once.
    ~LockClient();
    LockClient(const LockClient&) = delete;
    LockClient& operator=(const LockClient&) = delete;

    // Connects, makes the TLS handshake and shakes hands, closing any earlier connection. Throws
    // NetError: Unreachable, or Exchange for a server of another protocol version.
    void connect(const ServerAddress& server);
    // Chooses the locks a login may open: the first attached classic lock, every attached
    // second-model lock, or, with slot, that lock. Frees a seat held before. Throws NoLock.
    std::vector<OpenedLock> open(locks::Model model, std::optional<std::int64_t> slot = std::nullopt);
    // Proves the key to the server (and the server to this client) and takes a seat on the first
    // opened lock the key opens. A connection the server has meanwhile closed (it drops connections
    // that do not log in within its login deadline) is made again first. Throws WrongKey, NoSeat,
    // LockGone, TryLater (wrong keys from this address: the description says when to try again)
    // or Exchange. A login token from an earlier login to the same server (KeptTokens) goes with
    // the proofs.
    Grant login(std::string_view key);
    // The granted lock's cells and seats in use now. Throws LockGone or Exchange.
    LockState read();
    // Acknowledged once durable on the server; the value lands whole or not at all. Throws
    // ReadOnly, InvalidData, WriteFailed, LockGone or Exchange.
    void write(locks::Cell cell, const locks::CellValue& value);
    // Checks the server is still there and keeps the session active.
    void ping();
    // Says goodbye and closes; the seat is freed. Never throws.
    void close() noexcept;

    bool isConnected() const;
    const std::optional<Grant>& grant() const { return m_grant; }
    // The SHA-256 fingerprint of the certificate the server showed ("AB:CD:…"), while connected.
    const std::string& serverFingerprint() const;

private:
    // One request and its reply of type Reply, by the deadline (by default the call timeout from
    // now); what names the reply in the error for a malformed one.
    template <class Reply>
    Reply call(const protocol::Request& request, std::string_view what,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // The deadline of a call (by default the call timeout from now), or NetError with no connection.
    std::chrono::steady_clock::time_point
    replyDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) const;
    // The reply as Reply, or NetError for a refusal or a reply of another type.
    template <class Reply> Reply interpret(const protocol::Message& reply, std::string_view what);
    [[noreturn]] void failWith(const protocol::ErrorReply& refusal, Failure otherwise);
    // Closes the connection over a reply this client cannot take.
    [[noreturn]] void breakOff(const protocol::ProtocolError& error, std::string_view what);

    ClientOptions m_options;
    std::unique_ptr<FramedLink> m_link;
    std::optional<ServerAddress> m_server;
    // The last open, repeated when a login finds its connection closed by the server.
    protocol::Open m_lastOpen;
    bool m_opened = false;
    struct LastRead
    {
        std::string payload;
        LockState state;
    };
    std::optional<LastRead> m_lastRead;
    std::optional<Grant> m_grant;
};

} // namespace yelk::netclient
