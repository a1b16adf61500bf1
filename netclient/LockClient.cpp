#include "netclient/LockClient.h"

#include "locks/Utf8Text.h"
#include "netclient/FramedLink.h"
#include "netclient/Hello.h"
#include "netclient/KeptTokens.h"
#include "protocol/LockRecord.h"
#include "protocol/ScramExchange.h"

#include <sodium.h>

#include <algorithm>

namespace yelk::netclient {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds byeTimeout{500};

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
    m_opened = false;
    m_link->open(server, helloMessage("yelk-netclient", program_invocation_short_name),
                 Clock::now() + m_options.connectTimeout);
}

protocol::Message LockClient::call(const protocol::Message& request, std::string_view expectedType,
                                   std::optional<Clock::time_point> deadline)
{
    if (!m_link->isOpen())
        throw NetError(Failure::Exchange, "There is no connection to the lock server: connect again");
    const auto until = deadline.value_or(Clock::now() + m_options.callTimeout);
    m_link->send(request, until);
    protocol::Message reply = m_link->receive(until);
    const std::string_view type = protocol::messageTypeOf(reply);
    if (type == "error")
        failWith(reply, Failure::Exchange);
    if (type != expectedType) {
        m_link->close();
        throw NetError(Failure::Exchange, "The lock server answered " + std::string(type) + " where " +
                                              std::string(expectedType) + " was expected");
    }
    return reply;
}

void LockClient::failWith(const protocol::Message& errorReply, Failure otherwise)
{
    const auto codeText = errorReply.find("code");
    const auto description = errorReply.find("message");
    std::optional<protocol::ErrorCode> code;
    if (codeText != errorReply.end() && codeText->is_string())
        code = protocol::parseErrorCode(codeText->get<std::string>());
    const Failure failure = code ? failureOf(*code, otherwise) : otherwise;
    // Unless the server only failed this request, it has broken off or this client broke the protocol.
    if (failure == Failure::Exchange && code != protocol::ErrorCode::ServerFailed)
        m_link->close();
    if (code == protocol::ErrorCode::LockGone)
        m_grant.reset();
    throw NetError(failure, description != errorReply.end() && description->is_string()
                                ? description->get<std::string>()
                                : "The lock server refused the request");
}

std::vector<OpenedLock> LockClient::open(locks::Model model, std::optional<std::int64_t> slot)
{
    protocol::Message request{{"type", "open"}, {"model", locks::modelName(model)}};
    if (slot)
        request["lock"] = *slot;
    m_grant.reset();
    m_opened = false;
    const protocol::Message reply = call(request, "opened");
    std::vector<OpenedLock> locks;
    try {
        for (const protocol::Message& entry : protocol::arrayField(reply, "locks"))
            locks.push_back({protocol::integerField(entry, "lock"), protocol::int32Field(entry, "seats"),
                             protocol::int32Field(entry, "onLineUsers")});
    } catch (const std::exception& error) {
        m_link->close();
        throw NetError(Failure::Exchange,
                       std::string("The lock server's list of locks is malformed: ") + error.what());
    }
    m_model = model;
    // Pin a single classic lock, so that opening again after a reconnection reaches the same one.
    m_openSlot =
        model == locks::Model::Classic && locks.size() == 1 ? std::optional(locks.front().slot) : slot;
    m_opened = true;
    return locks;
}

Grant LockClient::login(std::string_view key)
{
    if (!m_server || !m_opened)
        throw NetError(Failure::NoLock, "No lock has been opened on a lock server");
    m_grant.reset();
    if (m_link->peerHasSpoken()) {
        try {
            m_link->open(*m_server, helloMessage("yelk-netclient", program_invocation_short_name),
                         Clock::now() + m_options.connectTimeout);
        } catch (const NetError& error) {
            throw NetError(Failure::Exchange, error.what());
        }
        protocol::Message request{{"type", "open"}, {"model", locks::modelName(m_model)}};
        if (m_openSlot)
            request["lock"] = *m_openSlot;
        call(request, "opened");
    }
    // The exchange and the key's proofs together stay within one call timeout.
    const auto deadline = Clock::now() + m_options.callTimeout;

    const std::string clientNonce = protocol::makeNonce();
    const protocol::Message challenge =
        call({{"type", "login"}, {"nonce", clientNonce}, {"channelBinding", protocol::channelBindingType}},
             "challenge", deadline);
    std::vector<protocol::LoginCandidate> candidates;
    std::string nonce;
    try {
        nonce = protocol::textField(challenge, "nonce");
        if (nonce.size() <= clientNonce.size() || !nonce.starts_with(clientNonce))
            throw protocol::ProtocolError("The challenge nonce does not extend this client's");
        // A login without channel binding could be relayed: never fall back to one.
        if (const auto binding = challenge.find("channelBinding");
            binding == challenge.end() || *binding != protocol::channelBindingType)
            throw protocol::RefusedChallenge("The challenge does not bind the login to the TLS connection");
        candidates = protocol::candidatesFromMessage(protocol::arrayField(challenge, "candidates"));
    } catch (const protocol::RefusedChallenge& error) {
        m_link->close();
        throw NetError(Failure::Exchange,
                       std::string("The lock server asks for a login this client refuses: ") + error.what());
    } catch (const protocol::ProtocolError& error) {
        m_link->close();
        throw NetError(Failure::Exchange,
                       std::string("The lock server's challenge is malformed: ") + error.what());
    }

    const std::string binding = protocol::channelBindingText(m_link->channelBinding());
    protocol::Message proofs = protocol::Message::array();
    std::vector<auth::Digest> signatures;
    for (const protocol::LoginCandidate& candidate : candidates) {
        const auto answer =
            protocol::proveKey(key, protocol::authMessage(clientNonce, nonce, candidate, binding), candidate);
        proofs.push_back({{"lock", candidate.slot},
                          {"role", locks::roleName(candidate.role)},
                          {"proof", protocol::toBase64(answer.proof)}});
        signatures.push_back(answer.expectedSignature);
    }
    protocol::Message proof{{"type", "proof"}, {"channelBinding", binding}, {"proofs", std::move(proofs)}};
    // A token from an earlier login to this server spares the wait after someone else's wrong keys
    // at this address. Each is presented once: the answer to a right key brings the next.
    const std::string fingerprint = m_link->serverFingerprint();
    const std::optional<std::string> token = KeptTokens::find(fingerprint, candidates);
    if (token)
        proof["token"] = *token;
    protocol::Message granted;
    try {
        // The server may hold the proof back after wrong keys from this address, up to the longest hold.
        granted = call(proof, "loggedIn", deadline + protocol::longestLoginHold);
    } catch (const NetError&) {
        if (token)
            KeptTokens::drop(fingerprint, *token);
        throw;
    }

    try {
        Grant grant{protocol::integerField(granted, "lock"),
                    protocol::enumField(granted, "role", &locks::parseRole),
                    protocol::int32Field(granted, "seats"), protocol::int32Field(granted, "onLineUsers")};
        const auto signature = protocol::binaryField(granted, "signature");
        const auto match =
            std::ranges::find_if(candidates, [&grant](const protocol::LoginCandidate& candidate) {
                return candidate.slot == grant.slot && candidate.role == grant.role;
            });
        const auto* expected = match == candidates.end()
                                   ? nullptr
                                   : &signatures[static_cast<std::size_t>(match - candidates.begin())];
        if (!expected || signature.size() != expected->size() ||
            sodium_memcmp(signature.data(), expected->data(), expected->size()) != 0) {
            m_link->close();
            throw NetError(Failure::Exchange,
                           "The lock server could not prove that it holds this lock's keys: it "
                           "may not be the server it claims to be");
        }
        if (token)
            KeptTokens::drop(fingerprint, *token);
        if (const auto next = granted.find("token"); next != granted.end() && next->is_string())
            KeptTokens::keep(fingerprint, grant.slot, grant.role, next->get<std::string>());
        m_grant = grant;
        return grant;
    } catch (const protocol::ProtocolError& error) {
        m_link->close();
        throw NetError(Failure::Exchange,
                       std::string("The lock server's login reply is malformed: ") + error.what());
    }
}

LockState LockClient::read()
{
    const protocol::Message reply = call({{"type", "read"}}, "lock");
    try {
        return protocol::lockFromReply(reply);
    } catch (const protocol::ProtocolError& error) {
        m_link->close();
        throw NetError(Failure::Exchange,
                       std::string("The lock server's reply is malformed: ") + error.what());
    }
}

void LockClient::write(locks::Cell cell, const locks::CellValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value); text && !locks::utf8Length(*text))
        throw NetError(Failure::InvalidData, "The text is not valid UTF-8");
    protocol::Message request{{"type", "write"}, {"cell", protocol::cellName(cell)}};
    std::visit([&request](const auto& cellValue) { request["value"] = cellValue; }, value);
    call(request, "written");
}

void LockClient::ping()
{
    call({{"type", "ping"}}, "pong");
}

void LockClient::close() noexcept
{
    m_grant.reset();
    if (!m_link->isOpen())
        return;
    try {
        // No need to wait for the answer: the server frees the seat on bye or on the close alike.
        m_link->send({{"type", "bye"}}, Clock::now() + byeTimeout);
    } catch (const std::exception&) {
        // Closing anyway.
    }
    m_link->close();
}

} // namespace yelk::netclient
