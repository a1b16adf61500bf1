#pragma once

#include "protocol/Message.h"
#include "protocol/Request.h"
#include "server/service/LoginThrottle.h"
#include "server/service/LoginTokens.h"
#include "server/service/ReadReplies.h"
#include "server/service/SeatTable.h"
#include "server/service/ServedLocks.h"
#include "server/service/SessionState.h"
#include "server/usage/UsageEvents.h"
#include "store/LockStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace yelk::server {

// The server's side of the protocol without sockets: a request in, its reply out, over the lock
// store, the seat table and the wrong-key throttle. Every call runs on the server's one thread.
class RequestHandler
{
public:
    using Clock = LoginThrottle::Clock;

    struct Response
    {
        std::optional<protocol::Message> reply;
        bool close = false; // close the connection once the reply is sent
        // Non-zero: a login held back by the throttle; call resume() after this long.
        Clock::duration hold = Clock::duration::zero();
        // A write the store is to make durable before the reply: give its result to written(). The
        // server gathers the writes of all sessions into shared transactions (group commit).
        std::optional<store::CellWrite> write{};
        // Instead of reply, the reply as a frame already encoded; valid until the handler's next call.
        std::string_view frame{};
        // What handle() was asked: UnknownRequest's kind also for a payload that is no message.
        protocol::RequestKind request = protocol::requestKind<protocol::UnknownRequest>;
    };

    // Requests read the locks from a copy of store's, which checkStore() keeps up to date;
    // reopenIfMoved runs there first, and throws StoreError once it had to open the store again.
    explicit RequestHandler(store::LockStore& store, AddressSeatCap seatCap = {},
                            std::function<void()> reopenIfMoved = {});

    // Brings the copy of the locks up to date with what any program committed to the store. The
    // server calls it once before each batch of requests taken from its sockets; when it fails, the
    // requests until the next check fail with the store's error.
    void checkStore();
    // For a server that reaches the network: refuses logins to a lock while a published key (one
    // printed with this program) opens it, found whenever the store changed.
    void refusePublishedKeys();

    Response handle(SessionState& session, std::string_view payload, Clock::time_point now);
    // Evaluates the login held back by handle().
    Response resume(SessionState& session, Clock::time_point now);
    // The reply to the write handle() passed on, once the store has its result.
    Response written(const SessionState& session, const store::CellWrite& write,
                     const store::WriteResult& result);
    // The session is over, however it ended: its seat is freed; reason goes to the log, why to the
    // usage history.
    void end(SessionState& session, std::string_view reason = "session ended", SeatEnd why = SeatEnd::Closed);
    // Tells recorder of every seat granted, refused and freed, and of wrong keys; none: no history.
    // The recorder outlives the handler's sessions.
    void recordUsage(UsageRecorder* recorder) { m_usage = recorder; }

    const SeatTable& seats() const { return m_seats; }

    // Wrong keys and proofs that could not be told from guesses, since the server started.
    struct LoginCounts
    {
        // By the lock the keys were tried on; none for keys tried on several locks at once.
        std::map<std::optional<std::int64_t>, std::uint64_t> wrongKeys;
        std::uint64_t unverifiedProofs = 0;
        // Logins refused because every seat of the lock was taken, by lock.
        std::map<std::int64_t, std::uint64_t> seatRefusals;
    };
    const LoginCounts& loginCounts() const { return m_loginCounts; }

private:
    // Runs body, turning what it throws into an error reply.
    template <class Body> Response guarded(const SessionState& session, Body&& body);
    // The refusal of a request of type that does not fit the session's state, before its fields
    // are read: a client out of step is told so rather than cut off for a field it left out.
    static std::optional<Response> outOfStep(const SessionState& session, std::string_view type);
    // One method per request.
    Response answer(SessionState& session, const protocol::Hello& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Open& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Login& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Proof& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Read& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Write& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Ping& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::Bye& request, Clock::time_point now);
    Response answer(SessionState& session, const protocol::UnknownRequest& request, Clock::time_point now);
    // Judges the proofs; with pass, a login token spared them their address's turn.
    Response checkProofs(SessionState& session, Clock::time_point now,
                         const LoginTokens::Pass* pass = nullptr);
    // The pass of the login token a proof carries, if it is valid for one of the challenge's candidates.
    std::optional<LoginTokens::Pass> tokenPass(const SessionState& session, const std::vector<std::uint8_t>& token,
                                               Clock::time_point now) const;
    // Grants the opened candidate's lock and role, if it has a seat free; with a login token for
    // the next login when withToken.
    Response seatLogin(SessionState& session, const SessionState::Challenge& challenge,
                       const SessionState::Candidate& opened, bool withToken, Clock::time_point now);
    void countWrongKeys(const SessionState& session, const LoginThrottle::Outcome& outcome);
    Response read(SessionState& session);

    // The granted lock while it is still attached; else the grant is dropped and none is returned.
    const locks::Lock* grantedLock(SessionState& session, std::string_view reason);
    void releaseGrant(SessionState& session, std::string_view reason, SeatEnd why);
    UsageRecorder::Seat usageSeat(const SessionState& session, std::int64_t slot, locks::KeyRole role) const;

    store::LockStore& m_store;
    AddressSeatCap m_seatCap;
    std::function<void()> m_reopenIfMoved;
    ServedLocks m_locks;
    ReadReplies m_readReplies;
    std::optional<std::string> m_storeFailure;
    SeatTable m_seats;
    LoginThrottle m_throttle;
    LoginTokens m_tokens;
    LoginCounts m_loginCounts;
    UsageRecorder* m_usage = nullptr;
};

} // namespace yelk::server
