// The operator's requests on the admin channel, handled in-process over a real lock store, seat
// table and access rules, with the server's sessions as plain records.
#include "server/operator/AdminChannel.h"
#include "server/operator/OperatorError.h"
#include "server/operator/OperatorHandler.h"

#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;
using server::OperatorHandler;
using server::SeatTable;
using server::SessionState;

struct OperatorCase
{
    std::string name;
    std::string request; // one line, as the admin channel's caller sends it
    std::string reply;   // JSON; an error's message need only contain the words given
    std::vector<std::uint64_t> dismissed{};
    std::string farewell{}; // what each dismissed session's client is told
    bool storeClosed = false;
};

using yelk::test::PrintTo;

// 2026-12-16 09:00:00 UTC; replies show times in UTC (see SetUpTestSuite).
const OperatorHandler::Now now{OperatorHandler::Clock::time_point(100h),
                               std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 9h};

// The scene of every case: lock 1 with both its seats taken by sessions 7 and 9 from one address,
// lock 2 free, lock 3 detached; session 8 connected without a login; 198.51.100.3 blocked.
class OperatorScene : public testing::Test
{
public:
    static void SetUpTestSuite()
    {
        const char* zone = std::getenv("TZ");
        s_zone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    static void TearDownTestSuite()
    {
        if (s_zone)
            setenv("TZ", s_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

protected:
    OperatorScene()
    {
        addLock(locks::Model::Classic, "YS-100001", 2);
        addLock(locks::Model::Ombrix, "OM-300001", 5);
        m_store.setAttached(addLock(locks::Model::Classic, "YS-100002", 5), false);
        m_seats.take(1, 2, "192.0.2.14");
        m_seats.take(1, 2, "192.0.2.14");
        m_access.block(asio::ip::make_address("198.51.100.3"), now.steady + 10min);

        m_sessions = {session(9, "192.0.2.14", "desk-9", locks::KeyRole::Read, 8s),
                      session(7, "192.0.2.14", "desk-7", locks::KeyRole::ReadWrite, 34min),
                      session(8, "2001:db8::5", "", std::nullopt, 5s)};
    }

    std::int64_t addLock(locks::Model model, const std::string& serial, std::int32_t seats)
    {
        locks::Lock lock;
        lock.model = model;
        lock.serialNumber = serial;
        lock.ntUser = seats;
        lock.ntUserMax = 10;
        return m_store.addLock(lock, {});
    }

    struct Served
    {
        SessionState state;
        OperatorHandler::Clock::duration idle;
    };

    // Connected at 08:00; with a role, seated on lock 1 since 08:12:15.
    static Served session(std::uint64_t id, const std::string& peer, const std::string& host,
                          std::optional<locks::KeyRole> role, OperatorHandler::Clock::duration idle)
    {
        SessionState state;
        state.id = id;
        state.peer = peer;
        state.connectedAt = now.wall - 1h;
        if (!host.empty()) {
            state.client = "yelk-sarnet 1.4";
            state.host = host;
            state.process = "yelk-sarnet";
        }
        if (role)
            state.grant = {1, *role, now.wall - 47min - 45s};
        return {state, idle};
    }

    std::vector<OperatorHandler::Session> listSessions() const
    {
        std::vector<OperatorHandler::Session> listed;
        for (const Served& served : m_sessions)
            listed.push_back(
                {&served.state, asio::ip::make_address(served.state.peer), now.steady - served.idle});
        return listed;
    }

    struct Dismissal
    {
        std::uint64_t session;
        std::string reason;
        std::string farewell;
    };

    inline static std::optional<std::string> s_zone;
    TempStore m_temp;
    store::LockStore m_store{m_temp.path(), store::LockStore::Open::CreateEmptyIfMissing};
    SeatTable m_seats;
    server::AccessRules m_access{{}, {}};
    std::vector<Served> m_sessions;
    std::vector<Dismissal> m_dismissed;
    OperatorHandler m_handler{
        {"0.0.0.0:47474", "/var/lib/yelk-lockserver/locks.db", now.wall - 59min - 58s, 30min},
        m_store,
        m_seats,
        m_access,
        {[this] { return listSessions(); },
         [this](std::uint64_t id, const std::string& reason, const std::string& farewell) {
             m_dismissed.push_back({id, reason, farewell});
         }}};
};

class OperatorHandlerTest : public OperatorScene, public testing::WithParamInterface<OperatorCase>
{
};

TEST_P(OperatorHandlerTest, RepliesAndActsOnTheRequest)
{
    const OperatorCase& c = GetParam();
    if (c.storeClosed)
        m_store.close();

    const protocol::Message reply = server::adminReply(m_handler, c.request + "\n", now);

    const protocol::Message expected = protocol::Message::parse(c.reply);
    protocol::Message compared = reply;
    if (expected.contains("message") &&
        reply.value("message", "").find(expected["message"].get<std::string>()) != std::string::npos)
        compared["message"] = expected["message"];
    EXPECT_EQ(compared, expected) << reply.dump();

    std::vector<std::uint64_t> dismissed;
    for (const Dismissal& dismissal : m_dismissed) {
        dismissed.push_back(dismissal.session);
        EXPECT_EQ(dismissal.reason, "released by the operator");
        EXPECT_EQ(dismissal.farewell, c.farewell);
    }
    EXPECT_EQ(dismissed, c.dismissed);

    // In force: the earlier block and those the reply names, no other.
    std::set<std::string> blocks{"198.51.100.3"};
    if (protocol::messageTypeOf(reply) == "released")
        for (const protocol::Message& block : reply["blocked"])
            blocks.insert(block["address"].get<std::string>());
    std::set<std::string> inForce;
    for (const auto& [address, until] : m_access.blocks(now.steady))
        inForce.insert(address.to_string());
    EXPECT_EQ(inForce, blocks);
}

const std::string released = "The lock server's operator ended this session and freed its seat";

INSTANTIATE_TEST_SUITE_P(
    Requests, OperatorHandlerTest,
    testing::Values(
        OperatorCase{"Sessions", R"({"type":"sessions"})", R"({"type":"sessions",
            "server":{"listen":"0.0.0.0:47474","store":"/var/lib/yelk-lockserver/locks.db",
                      "startedAt":"2026-12-16T08:00:02+0000","idleTimeoutSeconds":1800},
            "locks":[{"lock":1,"model":"classic","interface":"standard","serialNumber":"YS-100001","seats":2,"inUse":2},
                     {"lock":2,"model":"ombrix","interface":"standard","serialNumber":"OM-300001","seats":5,"inUse":0}],
            "sessions":[
                {"session":7,"peer":"192.0.2.14","client":"yelk-sarnet 1.4","host":"desk-7","process":"yelk-sarnet",
                 "connectedAt":"2026-12-16T08:00:00+0000","lock":1,"role":"readwrite","loggedInAt":"2026-12-16T08:12:15+0000",
                 "lastActivityAt":"2026-12-16T08:26:00+0000","idleSeconds":2040},
                {"session":8,"peer":"2001:db8::5","client":"","host":"","process":"",
                 "connectedAt":"2026-12-16T08:00:00+0000","lock":null,"role":null,"loggedInAt":null,
                 "lastActivityAt":"2026-12-16T08:59:55+0000","idleSeconds":5},
                {"session":9,"peer":"192.0.2.14","client":"yelk-sarnet 1.4","host":"desk-9","process":"yelk-sarnet",
                 "connectedAt":"2026-12-16T08:00:00+0000","lock":1,"role":"read","loggedInAt":"2026-12-16T08:12:15+0000",
                 "lastActivityAt":"2026-12-16T08:59:52+0000","idleSeconds":8}],
            "blocked":[{"address":"198.51.100.3","until":"2026-12-16T09:10:00+0000"}]})"},
        OperatorCase{
            "ReleaseSession",
            R"({"type":"release","session":8,"blockSeconds":0})",
            R"({"type":"released","sessions":[{"session":8,"peer":"2001:db8::5","lock":null}],"blocked":[]})",
            {8},
            released},
        OperatorCase{"ReleaseSessionAndBlockItsAddress",
                     R"({"type":"release","session":7,"blockSeconds":600})",
                     R"({"type":"released","sessions":[{"session":7,"peer":"192.0.2.14","lock":1}],
                         "blocked":[{"address":"192.0.2.14","until":"2026-12-16T09:10:00+0000"}]})",
                     {7},
                     released + "; this address may not connect for 10 min"},
        OperatorCase{"ReleaseLockBlocksEachAddressOnce",
                     R"({"type":"release","lock":1,"blockSeconds":3600})",
                     R"({"type":"released","sessions":[{"session":7,"peer":"192.0.2.14","lock":1},
                                                       {"session":9,"peer":"192.0.2.14","lock":1}],
                         "blocked":[{"address":"192.0.2.14","until":"2026-12-16T10:00:00+0000"}]})",
                     {7, 9},
                     released + "; this address may not connect for 1 h"},
        OperatorCase{"ReleaseLockNobodyHolds", R"({"type":"release","lock":2})",
                     R"({"type":"released","sessions":[],"blocked":[]})"},
        OperatorCase{"NotJson", "sessions",
                     R"({"type":"error","code":"malformed","message":"not valid JSON"})"},
        OperatorCase{"NotAnObject", R"(["sessions"])",
                     R"({"type":"error","code":"malformed","message":"not a JSON object"})"},
        OperatorCase{"NoType", R"({"session":7})",
                     R"({"type":"error","code":"malformed","message":"has no \"type\" text"})"},
        OperatorCase{"UnknownRequest", R"({"type":"shutdown"})",
                     R"({"type":"error","code":"unknownMessage",
                         "message":"The admin channel knows \"sessions\", \"release\" and \"webLink\""})"},
        OperatorCase{"WebLinkWithoutStatusPage", R"({"type":"webLink"})",
                     R"({"type":"error","code":"unavailable","message":"start it with --web-port PORT"})"},
        OperatorCase{
            "ReleaseOfNothing", R"({"type":"release","blockSeconds":600})",
            R"({"type":"error","code":"malformed","message":"Name either a session or a lock to release"})"},
        OperatorCase{
            "ReleaseOfASessionAndALock", R"({"type":"release","session":7,"lock":1})",
            R"({"type":"error","code":"malformed","message":"Name either a session or a lock to release"})"},
        OperatorCase{"UnknownSession", R"({"type":"release","session":99,"blockSeconds":600})",
                     R"({"type":"error","code":"notFound","message":"The server has no session 99"})"},
        OperatorCase{"SessionZero", R"({"type":"release","session":0})",
                     R"({"type":"error","code":"malformed","message":"whole number from 1"})"},
        OperatorCase{"FractionOfASession", R"({"type":"release","session":7.5})",
                     R"({"type":"error","code":"malformed","message":"whole number from 1"})"},
        OperatorCase{
            "SessionAsText", R"({"type":"release","session":"7"})",
            R"({"type":"error","code":"malformed","message":"The \"session\" field of the release message must be"})"},
        OperatorCase{"LockZero", R"({"type":"release","lock":0})",
                     R"({"type":"error","code":"malformed","message":"whole number from 1"})"},
        OperatorCase{"NegativeBlock", R"({"type":"release","session":7,"blockSeconds":-1})",
                     R"({"type":"error","code":"malformed","message":"whole number from 0 to 31622400"})"},
        OperatorCase{"BlockOverAYear", R"({"type":"release","session":7,"blockSeconds":31622401})",
                     R"({"type":"error","code":"malformed","message":"whole number from 0 to 31622400"})"},
        OperatorCase{"StoreFailed",
                     R"({"type":"sessions"})",
                     R"({"type":"error","code":"serverFailed","message":"is closed"})",
                     {},
                     "",
                     true}),
    [](const testing::TestParamInfo<OperatorCase>& info) { return info.param.name; });

// Orders made in-process, as the status page's form makes them, bypass the admin channel's field
// checks: the typed call refuses what the channel would, and ends no session and blocks nothing.
struct RefusedOrderCase
{
    std::string name;
    server::ReleaseOrder order;
    server::OperatorError code;
    std::string mentions;
};

class RefusedOrderTest : public OperatorScene, public testing::WithParamInterface<RefusedOrderCase>
{
};

TEST_P(RefusedOrderTest, IsRefusedAndChangesNothing)
{
    const RefusedOrderCase& c = GetParam();
    try {
        m_handler.release(c.order, now, "web");
        ADD_FAILURE() << "released";
    } catch (const server::OperatorFailure& failure) {
        EXPECT_EQ(failure.code(), c.code) << failure.what();
        EXPECT_NE(std::string(failure.what()).find(c.mentions), std::string::npos) << failure.what();
    }
    EXPECT_TRUE(m_dismissed.empty());
    std::set<std::string> inForce;
    for (const auto& [address, until] : m_access.blocks(now.steady))
        inForce.insert(address.to_string());
    EXPECT_EQ(inForce, std::set<std::string>{"198.51.100.3"});
}

using Target = server::ReleaseOrder::Target;
using server::OperatorError;

INSTANTIATE_TEST_SUITE_P(
    Orders, RefusedOrderTest,
    testing::Values(
        RefusedOrderCase{"SessionZero", {Target::Session, 0, 600s}, OperatorError::Malformed, "from 1"},
        RefusedOrderCase{"NegativeLock", {Target::Lock, -1, 0s}, OperatorError::Malformed, "from 1"},
        RefusedOrderCase{
            "NegativeBlock", {Target::Session, 7, -1s}, OperatorError::Malformed, "from 0 to 31622400"},
        RefusedOrderCase{
            "BlockOverAYear", {Target::Lock, 1, 31622401s}, OperatorError::Malformed, "from 0 to 31622400"},
        RefusedOrderCase{
            "UnknownSession", {Target::Session, 99, 600s}, OperatorError::NotFound, "no session 99"}),
    [](const testing::TestParamInfo<RefusedOrderCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::test
