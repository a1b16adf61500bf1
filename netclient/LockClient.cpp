/*
 * Turns lock operations into request and reply exchanges over one framed link, and failures into
 * NetError. The order is connect, open, then login; login reconnects and repeats the last open by
 * itself when the link is no longer quiet. Most requests pass through call(), which sends,
 * receives and hands the reply to interpret(); read() takes the payload apart itself so that it
 * can skip decoding. The grant lasts until the next connect, open, login or close, or until the
 * server reports the lock gone.
 */
#include "netclient/LockClient.h"

#include "locks/Utf8Text.h"
#include "netclient/FramedLink.h"
#include "netclient/Hello.h"
#include "protocol/LockRecord.h"

namespace yelk::netclient {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds how long close(), and so the destructor, can wait on a peer that has stopped reading.
constexpr std::chrono::milliseconds byeTimeout{500};

// Codes without a counterpart fall to the caller's choice, which failWith() then uses to decide
// whether the link survives.
Failure failureOf(protocol::ErrorCode code, Failure otherwise)
{
    using protocol::ErrorCode;
    switch (code) {
    case ErrorCode::NoLock:
        return Failure::NoLock;
    case ErrorCode::LockGone:
        return Failure::LockGone;
    case ErrorCode::WrongKey:
        return Failure::WrongKey;
    case ErrorCode::NoSeat:
        return Failure::NoSeat;
    case ErrorCode::ReadOnly:
        return Failure::ReadOnly;
    case ErrorCode::NotPermitted:
        return Failure::NotPermitted;
    case ErrorCode::InvalidData:
        return Failure::InvalidData;
    case ErrorCode::WriteFailed:
        return Failure::WriteFailed;
    case ErrorCode::TryLater:
        return Failure::TryLater;
    default:
        return otherwise;
    }
}

} // namespace

LockClient::LockClient(ClientOptions options) : m_options(options), m_link(std::make_unique<FramedLink>()) {}

LockClient::~LockClient()
{
    close();
}

bool LockClient::isConnected() const
{
    return m_link->isOpen();
}

const std::string& LockClient::serverFingerprint() const
{
    return m_link->serverFingerprint();
}

void LockClient::connect(const ServerAddress& server)
{
    close();
    m_server = server;
    // Cleared before the attempt, so login() refuses until open() has succeeded on the new
    // connection.
    m_opened = false;
    m_link->open(server, helloMessage("yelk-netclient", program_invocation_short_name),
                 Clock::now() + m_options.connectTimeout);
}

template <class Reply>
Reply LockClient::call(const protocol::Request& request, std::string_view what,
                       std::optional<Clock::time_point> deadline)
{
    // One point in time covers both directions: what sending uses up is no longer there for the
    // answer.
    const auto until = replyDeadline(deadline);
    m_link->send(protocol::toMessage(request), until);
    return interpret<Reply>(m_link->receive(until), what);
}

Clock::time_point LockClient::replyDeadline(std::optional<Clock::time_point> deadline) const
{
    if (!m_link->isOpen())
        throw NetError(Failure::Exchange, "There is no connection to the lock server: connect again");
    return deadline.value_or(Clock::now() + m_options.callTimeout);
}

template <class Reply> Reply LockClient::interpret(const protocol::Message& reply, std::string_view what)
{
    const std::string_view type = protocol::messageTypeOf(reply);
    // Checked before the type comparison, since a refusal may answer any request and carries its
    // own reason.
    if (type == protocol::ErrorReply::type)
        failWith(protocol::ErrorReply::parse(reply), Failure::Exchange);
    if (type != Reply::type) {
        // After an answer of the wrong type, requests and replies can no longer be paired, so the
        // connection is given up.
        m_link->close();
        throw NetError(Failure::Exchange, "The lock server answered " + std::string(type) + " where " +
                                              std::string(Reply::type) + " was expected");
    }
    try {
        return Reply::parse(reply);
    } catch (const protocol::ProtocolError& error) {
        breakOff(error, what);
    }
}

void LockClient::failWith(const protocol::ErrorReply& refusal, Failure otherwise)
{
    const std::optional<protocol::ErrorCode> code = refusal.code;
    const Failure failure = code ? failureOf(*code, otherwise) : otherwise;
    // Unless the server only failed this request, it has broken off or this client broke the protocol.
    if (failure == Failure::Exchange && code != protocol::ErrorCode::ServerFailed)
        m_link->close();
    if (code == protocol::ErrorCode::LockGone)
        m_grant.reset();
    throw NetError(failure, refusal.message.value_or("The lock server refused the request"));
}

void LockClient::breakOff(const protocol::ProtocolError& error, std::string_view what)
{
    m_link->close();
    // Both cases close the link; the subclass only separates a challenge this client declines from
    // one it cannot read.
    if (dynamic_cast<const protocol::RefusedChallenge*>(&error))
        throw NetError(Failure::Exchange,
                       std::string("The lock server asks for a login this client refuses: ") + error.what());
    throw NetError(Failure::Exchange,
                   "The lock server's " + std::string(what) + " is malformed: " + std::string(error.what()));
}

std::vector<OpenedLock> LockClient::open(locks::Model model, std::optional<std::int64_t> slot)
{
    // Dropped before the request, so a failed open leaves neither a grant nor an opened lock
    // behind.
    m_grant.reset();
    m_opened = false;
    const protocol::Opened reply = call<protocol::Opened>(protocol::Open{model, slot}, "list of locks");
    std::vector<OpenedLock> locks;
    for (const protocol::SeatCount& entry : reply.locks)
        locks.push_back({entry.slot, entry.seats, entry.onLineUsers});
    // Pin a single classic lock, so that opening again after a reconnection reaches the same one.
    m_lastOpen = {model, model == locks::Model::Classic && locks.size() == 1 ? std::optional(locks.front().slot)
                                                                              : slot};
    m_opened = true;
    return locks;
}

Grant LockClient::login(std::string_view key)
{
    if (!m_server || !m_opened)
        throw NetError(Failure::NoLock, "No lock has been opened on a lock server");
    m_grant.reset();
    // The server drops connections that do not log in within its login deadline: connect and open
    // again first.
    if (m_link->peerHasSpoken()) {
        try {
            m_link->open(*m_server, helloMessage("yelk-netclient", program_invocation_short_name),
                         Clock::now() + m_options.connectTimeout);
        } catch (const NetError& error) {
            // Every reconnection failure, an unreachable server included, reaches the login caller
            // as Exchange.
            throw NetError(Failure::Exchange, error.what());
        }
        // The new connection has no lock opened yet; the reply is checked but its list is not
        // needed.
        call<protocol::Opened>(m_lastOpen, "list of locks");
    }
    // The exchange and the key's proofs together stay within one call timeout.
    const auto deadline = Clock::now() + m_options.callTimeout;
    LoginExchange exchange(key);
    const auto challenge = call<protocol::Challenge>(exchange.start(), "challenge", deadline);
    protocol::Proof proof;
    try {
        // The binding and fingerprint are read only now, after any reconnection, so the proof
        // belongs to the session that carries it.
        proof = exchange.answer(challenge, m_link->channelBinding(), m_link->serverFingerprint());
    } catch (const protocol::ProtocolError& error) {
        breakOff(error, "challenge");
    }
    protocol::LoggedIn granted;
    try {
        // The server may hold the proof back after wrong keys from this address, up to the longest hold.
        granted = call<protocol::LoggedIn>(proof, "login reply", deadline + protocol::longestLoginHold);
    } catch (const NetError&) {
        // Timeouts and malformed replies come this way too, not just a refused key.
        exchange.refused();
        throw;
    }
    try {
        // If finish() throws, the grant stays empty and the link closes, although the server has
        // already answered with a login.
        m_grant = exchange.finish(granted);
    } catch (const NetError&) {
        m_link->close();
        throw;
    }
    return *m_grant;
}

LockState LockClient::read()
{
    const auto until = replyDeadline(std::nullopt);
    m_link->sendFrame(protocol::Read::frame(), until);
    std::string payload = m_link->receivePayload(until);
    // The server encodes a lock's reply once per state, so a lock read again unchanged comes back as
    // the same bytes: those need no decoding, which costs more than the rest of the exchange.
    if (m_lastRead && m_lastRead->payload == payload)
        return m_lastRead->state;
    LockState state = interpret<LockState>(m_link->decode(payload), "reply");
    // Stored only after interpret() succeeds, so an error reply never becomes the remembered
    // state. The payload is moved last, since decoding reads from it.
    m_lastRead = LastRead{std::move(payload), state};
    return state;
}

void LockClient::write(locks::Cell cell, const locks::CellValue& value)
{
    // Checked before anything is sent, so bad text costs neither a round trip nor the connection.
    if (const auto* text = std::get_if<std::string>(&value); text && !locks::utf8Length(*text))
        throw NetError(Failure::InvalidData, "The text is not valid UTF-8");
    call<protocol::Written>(protocol::Write{cell, value}, "reply");
}

void LockClient::ping()
{
    call<protocol::Pong>(protocol::Ping{}, "reply");
}

void LockClient::close() noexcept
{
    m_grant.reset();
    // The grant is already gone by now, so closing twice is harmless and sends no second bye.
    if (!m_link->isOpen())
        return;
    try {
        // No need to wait for the answer: the server frees the seat on bye or on the close alike.
        m_link->send(protocol::Bye{}.toMessage(), Clock::now() + byeTimeout);
    } catch (const std::exception&) {
        // Closing anyway.
    }
    m_link->close();
}

} // namespace yelk::netclient
