#include "server/service/RequestHandler.h"

#include "protocol/LockRecord.h"
#include "protocol/Reply.h"
#include "server/service/ProofJudge.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <limits>

namespace yelk::server {

using namespace protocol;

namespace {

using Response = RequestHandler::Response;

// Bounds only the client's part: the nonce of the challenge is this plus what makeNonce appends.
constexpr std::size_t maxNonceLength = 128;
// A proof is answered this long before its connection's login deadline at the latest.
constexpr std::chrono::seconds loginAnswerMargin{1};

Response reply(Message message)
{
    return {std::move(message)};
}

Response failure(ErrorCode code, std::string_view description)
{
    return {errorReply(code, description)};
}

// Unlike failure, this also asks for the connection to end. It is for cases where going on makes
// no sense: a malformed message, a wrong first message or version, a refused binding, or bye.
Response closing(Message message)
{
    return {std::move(message), true};
}

// The order matters twice. Candidates are offered in it and judgeProofs opens the first right one,
// so a key that is both opens the first role; and checkProofs takes the front entry as the model's
// top role.
std::span<const locks::KeyRole> loginRoles(locks::Model model)
{
    // Classic: the read/write role wins when a key is both.
    static constexpr locks::KeyRole classic[] = {locks::KeyRole::ReadWrite, locks::KeyRole::Read};
    static constexpr locks::KeyRole ombrix[] = {locks::KeyRole::User};
    if (model == locks::Model::Classic)
        return classic;
    return ombrix;
}

SeatCount seatEntry(const locks::Lock& lock, const SeatTable& seats)
{
    return {lock.slot, lock.ntUser, seats.inUse(lock.slot)};
}

// Most requests are reads, sent as the client library encodes them: taken as they are, without
// building a document.
std::string_view plainRead()
{
    // The payload given to handle carries no frame header, so the header is cut off here or the
    // comparison could not match.
    return std::string_view(Read::frame()).substr(frameHeaderSize);
}

// Why a granted key may not write cell over the network (locks::mayWrite).
std::string notPermittedText(locks::Cell cell)
{
    if (cell == locks::Cell::NtUser)
        return "The network seats are not written over the network: they are the lock owner's to set, on the "
               "computer the lock is attached to";
    return "The granted key may not write " + std::string(cellName(cell)) + " over the network";
}

std::string_view shown(const std::string& text)
{
    return text.empty() ? std::string_view("?") : std::string_view(text);
}

} // namespace

// A store that fails at construction does not throw out of here: checkStore records the failure,
// and requests are answered with it until a later check succeeds.
RequestHandler::RequestHandler(store::LockStore& store, AddressSeatCap seatCap,
                               std::function<void()> reopenIfMoved)
    : m_store(store), m_seatCap(std::move(seatCap)), m_reopenIfMoved(std::move(reopenIfMoved)),
      m_locks(store)
{
    checkStore();
}

void RequestHandler::checkStore()
{
    try {
        // Reopening comes before the refresh, so that the locks are loaded from the store as it is
        // now and not from the one that was moved away.
        if (m_reopenIfMoved)
            m_reopenIfMoved();
        m_locks.refresh();
        // Cleared only once both steps above went through; an exception from either skips this
        // line.
        m_storeFailure.reset();
    } catch (const store::StoreError& error) {
        // Locks loaded earlier are dropped, so nothing is served from a state that can no longer
        // be confirmed. The message is kept for handle to throw again on each request.
        m_locks.forget();
        m_storeFailure = error.what();
    }
}

void RequestHandler::refusePublishedKeys()
{
    // Checks the store at once, so that the watch does not wait for the next periodic check before
    // seatLogin asks about published keys.
    m_locks.watchPublishedKeys();
    checkStore();
}

Response RequestHandler::handle(SessionState& session, std::string_view payload, Clock::time_point now)
{
    RequestKind kind = requestKind<UnknownRequest>;
    Response response = guarded(session, [&] {
        // Reads, and writes of whole numbers, spelled as the client library spells them are taken
        // without building a document; any other spelling takes the general path.
        if (session.greeted && payload == plainRead())
            kind = requestKind<Read>;
        if (m_storeFailure)
            throw store::StoreError(*m_storeFailure);
        if (kind == requestKind<Read>)
            return read(session);
        if (const auto write = session.greeted ? Write::fromPlain(payload) : std::nullopt) {
            kind = requestKind<Write>;
            return answer(session, *write, now);
        }
        const Message message = decodeMessage(payload);
        const std::string_view type = messageTypeOf(message);
        kind = requestKindOf(type);
        if (const auto refusal = outOfStep(session, type))
            return *refusal;
        return std::visit([&](const auto& request) { return answer(session, request, now); },
                          parseRequest(message));
    });
    response.request = kind;
    return response;
}

// Finishes a login that answer(Proof) held back; to be called once the wait it returned is over.
// No token pass is given, since a login with a valid token is not held. If the challenge or the
// proofs are gone by then, checkProofs answers BadState.
Response RequestHandler::resume(SessionState& session, Clock::time_point now)
{
    return guarded(session, [&] { return checkProofs(session, now); });
}

// Runs body and turns what it throws into a reply. Only a ProtocolError closes the connection; a
// number out of range, a store failure or any other exception leaves the session usable. Handlers
// are tried in order, so std::exception has to stay last, or it would take the exceptions derived
// from it.
template <class Body> Response RequestHandler::guarded(const SessionState& session, Body&& body)
{
    try {
        return body();
    } catch (const InvalidNumber& error) {
        spdlog::warn("session {}: number out of range from {}: {}", session.id, session.peer, error.what());
        return failure(ErrorCode::InvalidData, error.what());
    } catch (const ProtocolError& error) {
        spdlog::warn("session {}: malformed message from {}: {}", session.id, session.peer, error.what());
        return closing(errorReply(ErrorCode::Malformed, error.what()));
    } catch (const store::StoreError& error) {
        spdlog::error("session {}: lock store failed: {}", session.id, error.what());
        return failure(ErrorCode::ServerFailed,
                       std::string("The server's lock store failed: ") + error.what());
    } catch (const std::exception& error) {
        // One request failing must not take the server, or the session, down.
        spdlog::error("session {}: request failed: {}", session.id, error.what());
        return failure(ErrorCode::ServerFailed,
                       std::string("The server failed to handle the request: ") + error.what());
    }
}

void RequestHandler::end(SessionState& session, std::string_view reason, SeatEnd why)
{
    // A login held back by the throttle and then abandoned counts as a wrong key: a guesser must
    // not gain by hanging up on the slow ones.
    if (session.heldProofs) {
        LoginThrottle::Outcome abandoned;
        abandoned.wrongKeys = 1;
        // No lock is named, because held proofs have not been judged.
        m_throttle.settle(session.peer, abandoned, Clock::now());
    }
    // A second call changes nothing: the grant and the held proofs are gone, so no seat is freed
    // twice and no wrong key is counted twice.
    releaseGrant(session, reason, why);
    session.challenge.reset();
    session.heldProofs.reset();
}

// An empty result means the request may go on. The last check is also what lets answer(Proof) and
// tokenPass use session.challenge without testing it.
std::optional<Response> RequestHandler::outOfStep(const SessionState& session, std::string_view type)
{
    if (!session.greeted && type != Hello::type)
        return closing(errorReply(ErrorCode::BadState, "The first message must be hello"));
    if (session.greeted && type == Hello::type)
        return failure(ErrorCode::BadState, "The handshake is already done");
    if (type == Login::type && session.opened.empty())
        return failure(ErrorCode::BadState, "Open a lock before logging in");
    if (type == Proof::type && !session.challenge)
        return failure(ErrorCode::BadState, "Send login for a challenge before a proof");
    return std::nullopt;
}

Response RequestHandler::answer(SessionState& session, const Hello& request, Clock::time_point)
{
    const std::int64_t version = request.protocol;
    if (version != protocolVersion) {
        spdlog::warn("session {}: {} speaks protocol {}, not {}", session.id, session.peer, version,
                     protocolVersion);
        ErrorReply refusal{ErrorCode::UnsupportedVersion, "This server speaks protocol version " +
                                                              std::to_string(protocolVersion) + ", not " +
                                                              std::to_string(version)};
        refusal.supported = {protocolVersion};
        // greeted is still false here, so the session could not go on even if another message
        // arrived.
        return closing(refusal.toMessage());
    }
    session.greeted = true;
    session.client = clientText(request.client);
    session.host = clientText(request.host);
    session.process = clientText(request.process);
    spdlog::info("session {}: {} is {} on host {}, process {}", session.id, session.peer,
                 shown(session.client), shown(session.host), shown(session.process));
    return reply(Welcome{protocolVersion, "yelk-lockserver"}.toMessage());
}

Response RequestHandler::answer(SessionState& session, const Open& request, Clock::time_point)
{
    const locks::Model model = request.model;
    const std::optional<std::int64_t> slot = request.lock;

    // The old seat and challenge go before the new lock is looked up. A failed open therefore
    // leaves the session with no lock at all, and the seat counts in the reply no longer include
    // its own old seat.
    releaseGrant(session, "another lock opened", SeatEnd::Relogin);
    session.challenge.reset();
    session.opened.clear();
    session.model = model;

    std::vector<const locks::Lock*> locks;
    if (slot) {
        // A slot that exists but is detached or of another model is answered just like an empty
        // slot.
        if (const locks::Lock* lock = m_locks.find(*slot); lock && lock->attached && lock->model == model)
            locks.push_back(lock);
    } else if (model == locks::Model::Classic) {
        if (const locks::Lock* lock = m_locks.firstAttached(model))
            locks.push_back(lock);
    } else {
        // Each step asks for the next attached lock after the last slot: with slots 2, 5 and 9
        // attached it asks from the start, then after 2, 5 and 9, and the last call ends the loop.
        // maxCandidates bounds the challenge that a login builds from these locks.
        for (const locks::Lock* lock = m_locks.firstAttached(model); lock && locks.size() < maxCandidates;
             lock = m_locks.firstAttached(model, lock->slot))
            locks.push_back(lock);
    }
    const std::string modelText(locks::modelName(model));
    if (locks.empty())
        return failure(ErrorCode::NoLock, slot ? "There is no attached " + modelText + " lock in slot " +
                                                     std::to_string(*slot) + " on the server"
                                               : "The server has no attached " + modelText + " lock");

    Opened opened{model, {}};
    for (const locks::Lock* lock : locks) {
        // Only slots are remembered, not lock pointers: the locks may be reloaded or detached
        // between messages, so later steps look each slot up again.
        session.opened.push_back(lock->slot);
        opened.locks.push_back(seatEntry(*lock, m_seats));
    }
    return reply(opened.toMessage());
}

Response RequestHandler::answer(SessionState& session, const Login& request, Clock::time_point)
{
    // No login without channel binding: one that a relay could pass on is worth nothing.
    if (request.channelBinding != channelBindingType || session.channelBinding.empty()) {
        spdlog::warn("session {}: {} offered a login without channel binding", session.id, session.peer);
        return closing(errorReply(ErrorCode::BindingRefused,
                                  "This server takes only logins bound to the TLS connection "
                                  "(SCRAM-SHA-256-PLUS with tls-exporter); the client offered none"));
    }
    std::string clientNonce = request.nonce;
    // SCRAM separates the fields of its messages with commas, so a comma inside the nonce would
    // make the signed text ambiguous. Throwing ProtocolError makes guarded close the connection.
    if (clientNonce.empty() || clientNonce.size() > maxNonceLength ||
        clientNonce.find(',') != std::string::npos)
        throw ProtocolError("The login nonce must be 1 to " + std::to_string(maxNonceLength) +
                            " characters without a comma");

    SessionState::Challenge challenge;
    bool anyAttached = false;
    for (const std::int64_t slot : session.opened) {
        // A lock may have been detached since the open. The login goes on with those that remain
        // and fails only when none is left.
        const locks::Lock* lock = m_locks.find(slot);
        if (!lock || !lock->attached)
            continue;
        anyAttached = true;
        for (const locks::KeyRole role : loginRoles(session.model)) {
            // A role without a verifier is not offered. An attached lock may thus add no
            // candidate, and a challenge with none still goes out: its proof then ends as a wrong
            // key.
            if (auto verifier = m_store.verifier(slot, role)) {
                // The candidate copies the salt here, before the next line moves the verifier
                // away.
                LoginCandidate candidate{slot, role, verifier->salt, verifier->iterations};
                challenge.candidates.push_back({std::move(candidate), std::move(*verifier)});
            }
        }
    }
    // Dropped before the check below, so that a proof cannot follow an older challenge once the
    // locks are gone.
    session.challenge.reset();
    if (!anyAttached) {
        session.opened.clear();
        return reply(lockGoneReply());
    }
    challenge.clientNonce = std::move(clientNonce);
    // As SCRAM asks, the full nonce starts with the client's own: "abc" followed by a server part
    // "xyz" gives "abcxyz". The client can see its nonce in it, and the server's part makes each
    // challenge new.
    challenge.nonce = challenge.clientNonce + makeNonce();

    Challenge message{challenge.nonce, std::string(channelBindingType), {}};
    for (const auto& entry : challenge.candidates)
        message.candidates.push_back(entry.candidate);
    session.challenge = std::move(challenge);
    return reply(message.toMessage());
}

Response RequestHandler::answer(SessionState& session, const Proof& request, Clock::time_point now)
{
    // The proofs sign the binding too; this refusal only names what a relay would otherwise meet
    // as a wrong key.
    if (request.channelBinding != session.channelBinding) {
        spdlog::warn("session {}: the login from {} was made for another TLS connection: something "
                     "between the client and this server relays its sessions",
                     session.id, session.peer);
        return closing(errorReply(ErrorCode::BindingRefused,
                                  "The login was made for another TLS connection: something between "
                                  "the client and the lock server relays the session"));
    }
    // Stored first because checkProofs takes the proofs from the session, whether it is called at
    // once or later through resume.
    session.heldProofs = request.proofs;
    if (request.token) {
        // A valid token skips admit altogether. One that is not taken is no error: the login falls
        // through to its address's normal pace.
        if (const auto pass = tokenPass(session, *request.token, now))
            return checkProofs(session, now, &*pass);
    }

    // Held at most as long as the client waits for its answer, and never past the login deadline:
    // the answer must reach the client in time.
    Clock::duration longestHold = longestLoginHold;
    // With 5 s left to the deadline the hold is at most 4 s, or longestLoginHold if that is
    // shorter. With half a second left the difference is negative and clamps to zero, so no hold
    // is allowed.
    if (session.loginDeadline)
        longestHold = std::clamp<Clock::duration>(*session.loginDeadline - now - loginAnswerMargin,
                                                  Clock::duration::zero(), longestHold);
    const auto admission = m_throttle.admit(session.peer, now, longestHold);
    // Rounded up, so that a client retrying after exactly this many milliseconds does not come too
    // early.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(admission.wait).count();
    if (!admission.admitted) {
        // Not judged, so a guesser learns nothing from it; the challenge is used up all the same.
        session.challenge.reset();
        // Cleared so that end does not take this login for an abandoned one and count a wrong key
        // for it.
        session.heldProofs.reset();
        spdlog::info("session {}: login from {} deferred: its turn after earlier wrong keys is {} ms away",
                     session.id, session.peer, waitMs);
        // The text gives whole seconds, rounded up: 1500 ms reads as 2 s and 2000 ms as 2 s.
        // retryAfter carries the exact milliseconds.
        ErrorReply deferral{ErrorCode::TryLater, "Logins from the address " + session.peer +
                                                     " are slowed down after wrong keys: try again in " +
                                                     std::to_string((waitMs + 999) / 1000) + " s"};
        deferral.retryAfter = waitMs;
        return reply(deferral.toMessage());
    }
    if (admission.wait > Clock::duration::zero()) {
        spdlog::info("session {}: login from {} held back {} ms after earlier wrong keys", session.id,
                     session.peer, waitMs);
        // No message yet, only the time to wait. The challenge and the held proofs stay in the
        // session for resume, or for end to count if the client hangs up first.
        return {std::nullopt, false, admission.wait};
    }
    return checkProofs(session, now);
}

std::optional<LoginTokens::Pass>
RequestHandler::tokenPass(const SessionState& session, const std::vector<std::uint8_t>& token,
                          Clock::time_point now) const
{
    // The stored key is looked up among the candidates of the current challenge only. A token for
    // a lock or role not offered there finds none, and check refuses it.
    const auto pass = m_tokens.check(token, now, [&session](std::int64_t slot, locks::KeyRole role) {
        std::optional<auth::Digest> storedKey;
        for (const SessionState::Candidate& entry : session.challenge->candidates) {
            if (entry.candidate.slot == slot && entry.candidate.role == role)
                storedKey = entry.verifier.storedKey;
        }
        return storedKey;
    });
    if (!pass)
        spdlog::info("session {}: the login token from {} is not taken (expired, spent, made before the "
                     "server started or for another key)",
                     session.id, session.peer);
    return pass;
}

Response RequestHandler::checkProofs(SessionState& session, Clock::time_point now,
                                     const LoginTokens::Pass* pass)
{
    if (!session.challenge || !session.heldProofs)
        return failure(ErrorCode::BadState, "Send login for a challenge before a proof");
    // One proof per challenge: a retry needs a fresh nonce.
    const SessionState::Challenge challenge = std::move(*session.challenge);
    const std::vector<SessionState::Proof> proofs = std::move(*session.heldProofs);
    session.challenge.reset();
    session.heldProofs.reset();
    // The old seat is freed before the new one is taken, so a session logging in again on a full
    // lock does not count against itself. It also means that a failed login costs the seat held
    // before.
    releaseGrant(session, "logging in again", SeatEnd::Relogin);

    ProofJudgement judgement = judgeProofs(challenge, session.channelBinding, proofs);
    const SessionState::Candidate* opened =
        judgement.opened ? &challenge.candidates[*judgement.opened] : nullptr;
    // Only the model's first role counts here: on a Classic lock a login with the read key leaves
    // openedTopRole unset.
    if (opened && opened->candidate.role == loginRoles(session.model).front())
        judgement.outcome.openedTopRole = opened->candidate.slot;
    const bool guessed = judgement.outcome.wrongKeys > 0 || judgement.outcome.unverified;
    // Three cases: without a pass the outcome settles the throttle's admission; with a pass and a
    // guess the wrong keys are charged separately, as there was no admission; with a pass and no
    // guess the throttle is left alone.
    if (!pass) {
        m_throttle.settle(session.peer, judgement.outcome, now);
    } else if (guessed) {
        // Spared the address's pace once: the wrong keys count there all the same, and the token is
        // spent, so it buys no second attempt out of pace. Nor do they clear the address.
        m_tokens.spend(*pass, now);
        LoginThrottle::Outcome charged = judgement.outcome;
        charged.openedTopRole.reset();
        m_throttle.charge(session.peer, charged, now);
        spdlog::info("session {}: the login token from {} met a wrong key and is spent", session.id,
                     session.peer);
    }
    // Counts the uncut outcome in every case, so a token spares the wait but not the statistics or
    // the log.
    countWrongKeys(session, judgement.outcome);
    if (!opened)
        return failure(ErrorCode::WrongKey, "The key does not open this lock");
    // A login beside a guess earns no token: else each guess would earn the next one's.
    return seatLogin(session, challenge, *opened, !guessed, now);
}

Response RequestHandler::seatLogin(SessionState& session, const SessionState::Challenge& challenge,
                                   const SessionState::Candidate& opened, bool withToken,
                                   Clock::time_point now)
{
    const LoginCandidate& candidate = opened.candidate;
    const auth::Verifier& verifier = opened.verifier;
    const std::string signedText =
        authMessage(challenge.clientNonce, challenge.nonce, candidate, session.channelBinding);
    const locks::Lock* lock = m_locks.find(candidate.slot);
    if (!lock || !lock->attached)
        return reply(lockGoneReply());
    if (m_locks.opensWithPublishedKey(lock->slot)) {
        spdlog::warn("session {}: {} refused on lock {}: a published default key opens the lock", session.id,
                     session.peer, lock->slot);
        return failure(ErrorCode::NotPermitted,
                       "Lock " + std::to_string(lock->slot) +
                           " opens with a key published with this program, which anyone may know: the "
                           "server serves it to no network session until it has keys of its own");
    }
    const auto addressLimit = m_seatCap.forLock(lock->slot);
    switch (m_seats.take(lock->slot, lock->ntUser, session.peer, addressLimit)) {
    case SeatTable::Outcome::Taken:
        break;
    case SeatTable::Outcome::LockFull:
        ++m_loginCounts.seatRefusals[lock->slot];
        if (m_usage)
            m_usage->refused(std::chrono::system_clock::now(), usageSeat(session, lock->slot, candidate.role));
        spdlog::info("session {}: {} refused on lock {}: all {} seats taken", session.id, session.peer,
                     lock->slot, lock->ntUser);
        return failure(ErrorCode::NoSeat,
                       "All " + std::to_string(lock->ntUser) + " network seats of the lock are taken");
    case SeatTable::Outcome::AddressFull:
        spdlog::warn("session {}: {} refused on lock {}: the address holds as many seats as one "
                     "address may ({})",
                     session.id, session.peer, lock->slot, *addressLimit);
        return failure(ErrorCode::NoSeat, "The address " + session.peer +
                                              " holds as many seats of the lock as one address may (" +
                                              std::to_string(*addressLimit) + ")");
    }
    session.grant = SessionState::Grant{lock->slot, candidate.role, std::chrono::system_clock::now()};
    if (m_usage) {
        m_usage->granted(session.grant->since, usageSeat(session, lock->slot, candidate.role));
        m_usage->seatsInUse(session.grant->since, lock->slot, m_seats.inUse(lock->slot), lock->ntUser);
    }
    spdlog::info("session {}: {} logged in to lock {} with the {} key; seat taken, {} of {} in use",
                 session.id, session.peer, lock->slot, locks::roleName(candidate.role),
                 m_seats.inUse(lock->slot), lock->ntUser);
    const auth::Digest signature = auth::serverSignature(verifier.serverKey, signedText);
    LoggedIn granted{lock->slot,   candidate.role, {signature.begin(), signature.end()},
                     lock->ntUser, m_seats.inUse(lock->slot), std::nullopt};
    if (withToken) {
        const auto token = m_tokens.issue(lock->slot, candidate.role, verifier.storedKey, now);
        granted.token.emplace(token.begin(), token.end());
    }
    return reply(granted.toMessage());
}

// Both parts can apply to one login: some proofs may have another salt while others are known to
// be wrong. Unverified proofs alone are counted apart and add no wrong key.
void RequestHandler::countWrongKeys(const SessionState& session, const LoginThrottle::Outcome& outcome)
{
    if (outcome.unverified) {
        ++m_loginCounts.unverifiedProofs;
        spdlog::info("session {}: proofs from {} could not be told from guesses (keys of other salts)",
                     session.id, session.peer);
    }
    if (outcome.wrongKeys == 0)
        return;
    // The counter's key is the optional lock itself, so wrong keys spread over several locks add
    // up under the empty key: one each on slots 1 and 4 adds 2 there.
    m_loginCounts.wrongKeys[outcome.wrongLock] += outcome.wrongKeys;
    if (m_usage)
        m_usage->wrongKey(std::chrono::system_clock::now(), session.peer, outcome.wrongLock, outcome.wrongKeys);
    spdlog::warn("session {}: wrong key from {}{}{}", session.id, session.peer,
                 outcome.wrongLock ? " on lock " + std::to_string(*outcome.wrongLock) : "",
                 outcome.wrongKeys > 1 ? " (" + std::to_string(outcome.wrongKeys) + " different keys)" : "");
}

// Serves both the quick path in handle and the general one. A lock detached since the login costs
// the session its seat here, and further reads are then answered as not logged in.
Response RequestHandler::read(SessionState& session)
{
    if (!session.grant)
        return failure(ErrorCode::NotLoggedIn, "Log in with a key before reading the lock");
    const locks::Lock* lock = grantedLock(session, "lock detached");
    if (!lock)
        return reply(lockGoneReply());
    Response response;
    // Carries a frame already encoded, so no message is built. The seat count is part of the
    // cached state, so a login or logout elsewhere renews the frame.
    response.frame = m_readReplies.frame({*lock, m_seats.inUse(lock->slot)});
    return response;
}

Response RequestHandler::answer(SessionState& session, const Read&, Clock::time_point)
{
    return read(session);
}

// Checks a write but does not carry it out: the response holds the CellWrite for the caller, who
// passes the store's result to written for the client's answer. The checks run from the session to
// the value to the cell, so the first that fails decides the error.
Response RequestHandler::answer(SessionState& session, const Write& request, Clock::time_point)
{
    const std::optional<locks::Cell> cell = request.cell;
    if (!session.grant)
        return failure(ErrorCode::NotLoggedIn, "Log in with a key before writing the lock");
    if (!locks::canWrite(session.grant->role))
        return failure(ErrorCode::ReadOnly, "The read key cannot write: use the read/write key");
    const locks::Lock* lock = grantedLock(session, "lock detached");
    if (!lock)
        return reply(lockGoneReply());
    if (!request.value)
        return failure(ErrorCode::InvalidData,
                       "The value must be text or a whole number from -2147483648 to 2147483647");
    Response response;
    response.write = store::CellWrite{session.grant->slot, *cell, *request.value};
    // A value no cell can hold is invalid whoever sends it; one the lock could hold may still not be
    // this session's to write.
    const std::array granted{session.grant->role};
    // The role alone is not enough: the model, the cell and the network reach also decide. On
    // refusal a new response is returned and the prepared write is dropped with the old one.
    if (!locks::mayWrite(lock->model, *cell, granted, locks::Reach::Network)) {
        spdlog::warn("session {}: {} may not write {} of lock {} over the network; refused", session.id,
                     session.peer, cellName(*cell), lock->slot);
        return failure(ErrorCode::NotPermitted, notPermittedText(*cell));
    }
    return response;
}

Response RequestHandler::written(const SessionState& session, const store::CellWrite& write,
                                 const store::WriteResult& result)
{
    using Outcome = store::WriteResult::Outcome;
    if (result.outcome == Outcome::Refused)
        return failure(ErrorCode::InvalidData, result.message);
    if (result.outcome == Outcome::Failed) {
        spdlog::error("session {}: writing {} of lock {} failed: {}", session.id, cellName(write.cell),
                      write.slot, result.message);
        return failure(ErrorCode::WriteFailed, "The lock could not be written: " + result.message);
    }
    Response landed; // GroupCommit logged it
    landed.frame = Written::frame();
    return landed;
}

Response RequestHandler::answer(SessionState&, const Ping&, Clock::time_point)
{
    return reply(Pong{}.toMessage());
}

Response RequestHandler::answer(SessionState& session, const Bye&, Clock::time_point)
{
    // Frees the seat before the goodbye goes out, so another client can take it without waiting
    // for the connection to close.
    end(session, "session ended", SeatEnd::Bye);
    return closing(Bye{}.toMessage());
}

Response RequestHandler::answer(SessionState&, const UnknownRequest& request, Clock::time_point)
{
    // The session stays open, so a client that tries a message this server does not know can carry
    // on with others.
    return failure(ErrorCode::UnknownMessage, "Unknown message type \"" + clientText(request.type) + "\"");
}

// The caller must have checked session.grant. When this returns null the grant has been released,
// so the caller must not touch it afterwards.
const locks::Lock* RequestHandler::grantedLock(SessionState& session, std::string_view reason)
{
    const locks::Lock* lock = m_locks.find(session.grant->slot);
    if (!lock || !lock->attached) {
        releaseGrant(session, reason, SeatEnd::LockGone);
        return nullptr;
    }
    return lock;
}

void RequestHandler::releaseGrant(SessionState& session, std::string_view reason, SeatEnd why)
{
    if (!session.grant)
        return;
    const std::int64_t slot = session.grant->slot;
    session.grant.reset();
    m_seats.release(slot, session.peer);
    if (m_usage) {
        const auto endedAt = std::chrono::system_clock::now();
        m_usage->ended(endedAt, slot, session.id, why);
        const locks::Lock* lock = m_locks.find(slot);
        m_usage->seatsInUse(endedAt, slot, m_seats.inUse(slot), lock ? lock->ntUser : 0);
    }
    spdlog::info("session {}: seat on lock {} freed ({}); {} in use", session.id, slot, reason,
                 m_seats.inUse(slot));
}

UsageRecorder::Seat RequestHandler::usageSeat(const SessionState& session, std::int64_t slot,
                                              locks::KeyRole role) const
{
    return {slot, std::string(locks::roleName(role)), session.id, session.peer, session.host, session.process};
}

} // namespace yelk::server
