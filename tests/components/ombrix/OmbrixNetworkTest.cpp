// FindNetwork against a real lock server on loopback, in this process, over the test's store.
#include "NamedCase.h"
#include "OmbrixComponentFixture.h"

#include "server/network/LockServer.h"

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <spdlog/spdlog.h>

#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using com::Variant;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A lock server on a free loopback port, serving the store YELK_LOCK_STORE names, until destroyed.
class LoopbackServer
{
public:
    LoopbackServer()
    {
        server::ServerSettings settings;
        // Port 0 has the system pick a free port; address() later reads the real one from the
        // endpoint.
        settings.port = 0;
        settings.store = store::LockStore::defaultPath();
        m_server = std::make_unique<server::LockServer>(m_io, settings);
        m_server->start();
        // start() comes before run(): an io_context with no work pending would return from run()
        // at once and end the thread.
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~LoopbackServer()
    {
        // stop() is posted so that it runs on the thread that runs m_io, not beside the server's
        // own handlers. The join then waits until run() has no work left, and only after that are
        // the members destroyed.
        asio::post(m_io, [this] { m_server->stop(); });
        m_thread.join();
    }
    std::u16string address() const
    {
        return wide("127.0.0.1:" + std::to_string(m_server->endpoint().port()));
    }

private:
    // Declared before the server, which is built on it, and so destroyed after it.
    asio::io_context m_io;
    std::unique_ptr<server::LockServer> m_server;
    std::thread m_thread;
};

class OmbrixNetworkTest : public OmbrixComponentTest
{
protected:
    static void SetUpTestSuite() { spdlog::set_level(spdlog::level::warn); }

    void SetUp() override
    {
        OmbrixComponentTest::SetUp();
        store(); // the default locks exist before the server opens the store
        m_server = std::make_unique<LoopbackServer>();
    }
    void TearDown() override
    {
        // The component goes first, while its server still runs, and so does the test's store
        // connection. A test may already have reset m_server, in which case the second reset does
        // nothing.
        OmbrixComponentTest::TearDown();
        m_server.reset();
    }

    // Takes the component as an argument so that a second one can be sent to the same server. The
    // default key is a temporary that lives until the end of the calling expression, long enough
    // for the call.
    static std::string findNetwork(lockcomp::IOmbrixCtrl& target, const std::u16string& address,
                                   const std::u16string& key = Keys().user)
    {
        std::int16_t ignored = 0;
        return failureOf([&](com::FailureInfo* f) { return target.FindNetwork(address, key, &ignored, f); });
    }
    std::string findNetwork(const std::u16string& key = Keys().user)
    {
        return findNetwork(ombrix(), m_server->address(), key);
    }

    std::unique_ptr<LoopbackServer> m_server;
};

TEST_F(OmbrixNetworkTest, OpensTheFirstServedLockAndTakesASeat)
{
    std::int16_t result = -1;
    ASSERT_EQ(ombrix().FindNetwork(m_server->address(), Keys().user, &result, nullptr), com::result::ok);
    EXPECT_EQ(result, status::Success);
    EXPECT_EQ(status(), status::Success);
    // The user key fits both default locks, and the server must give the one in the first slot.
    EXPECT_EQ(data(lockcomp::OmbrixSerialNumber), Variant(u"OM-300001"));
    // One user is on line: this component's own seat, out of the 10 that the lock allows.
    EXPECT_EQ(data(lockcomp::OmbrixOnLineUser), Variant(std::int32_t{1}));
    EXPECT_EQ(data(lockcomp::OmbrixMaxNetworkUser), Variant(std::int32_t{10}));

    ASSERT_THAT(setData(lockcomp::OmbrixTimer, std::int32_t{3600}), IsEmpty());
    EXPECT_EQ(status(), status::Success);
    EXPECT_EQ(data(lockcomp::OmbrixTimer), Variant(std::int32_t{3600}));
    // The write went through the server, and the test's separate connection to the store must see
    // it.
    EXPECT_EQ(store().lock(firstOmbrixSlot)->timer, 3600);
}

// Outcomes of a find that opens nothing: the call succeeds and the status tells why.
struct UnopenedCase
{
    std::string name;
    // A function rather than a text, because the server's port is known only once the test has
    // started it, while the table is built before that.
    std::function<std::u16string(const LoopbackServer&)> address;
    std::u16string key;
    std::int16_t status;
};

class OmbrixNetworkUnopenedTest : public OmbrixNetworkTest, public testing::WithParamInterface<UnopenedCase>
{
};

TEST_P(OmbrixNetworkUnopenedTest, LeavesNoLockOpen)
{
    const auto& c = GetParam();
    ASSERT_THAT(findFirst(), IsEmpty()); // an attached lock open before is let go
    // Empty although no lock is opened: such a find is not a failed call, so the reason shows in
    // the status alone.
    ASSERT_THAT(findNetwork(ombrix(), c.address(*m_server), c.key), IsEmpty());
    EXPECT_EQ(status(), c.status);
    EXPECT_THAT(dataFailure(lockcomp::OmbrixSerialNumber), HasSubstr("No lock is open"));
}

std::u16string closedPort(const LoopbackServer&)
{
    asio::io_context io;
    // Binding to port 0 yields a port that was free a moment ago. The probe is closed before the
    // number is used, so that the component finds no listener there.
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    return wide("127.0.0.1:" + std::to_string(port));
}

// An address that cannot be read reaches no server, as the classic component's NetWorkINIT has it.
auto typed(std::u16string text)
{
    // Captures the text by value, since the function outlives the call that made it. The server
    // argument is ignored.
    return [text](const LoopbackServer&) { return text; };
}

// &LoopbackServer::address is a pointer to a member function, which std::function calls on the
// server it is given. The SafeKeyAsUserKey row uses a real key of the lock in the wrong role and
// must fare no better than an unknown one. Port 99999 is above the highest port, 65535.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OmbrixNetworkUnopenedTest,
    testing::Values(UnopenedCase{"WrongUserKey", &LoopbackServer::address, otherKey, status::NoLock},
                    UnopenedCase{"SafeKeyAsUserKey", &LoopbackServer::address,
                                 wide(store::defaults::ombrixSafeKey1), status::NoLock},
                    UnopenedCase{"NothingListening", closedPort, Keys().user, status::ServerUnreachable},
                    UnopenedCase{"EmptyAddress", typed(u""), Keys().user, status::ServerUnreachable},
                    UnopenedCase{"BlankAddress", typed(u"  "), Keys().user, status::ServerUnreachable},
                    UnopenedCase{"PortOutOfRange", typed(u"127.0.0.1:99999"), Keys().user,
                                 status::ServerUnreachable},
                    UnopenedCase{"UnclosedBracket", typed(u"[::1"), Keys().user, status::ServerUnreachable}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixNetworkTest, NoServedLockAttached)
{
    // Both locks are still in the store with matching keys, so being detached is the only reason
    // left for NoLock.
    store().setAttached(firstOmbrixSlot, false);
    store().setAttached(secondOmbrixSlot, false);
    ASSERT_THAT(findNetwork(), IsEmpty());
    EXPECT_EQ(status(), status::NoLock);
}

TEST_F(OmbrixNetworkTest, LastSeatTakenKeepsAnotherSessionOut)
{
    // Cuts the first lock down to one seat before anyone connects, so the first session fills it.
    store().write(firstOmbrixSlot, locks::Cell::NtUser, std::int32_t{1});
    ASSERT_THAT(findNetwork(), IsEmpty());
    ASSERT_EQ(status(), status::Success);

    const auto other = createOmbrix();
    // Being turned away is again a successful call; the other component's own status says
    // NoFreeSeat.
    ASSERT_THAT(findNetwork(*other.get(), m_server->address()), IsEmpty());
    std::int16_t otherStatus = -1;
    other->GetErrorCode(&otherStatus, nullptr);
    EXPECT_EQ(otherStatus, status::NoFreeSeat);
    // Read by the session that holds the seat: the refused one must not have been counted, so the
    // number stays 1.
    EXPECT_EQ(data(lockcomp::OmbrixOnLineUser), Variant(std::int32_t{1}));
}

// Writes over the network that must fail and change nothing.
struct NetworkRefusalCase
{
    std::string name;
    std::int32_t kind;
    Variant value;
    std::int16_t status;
    std::string description;
};

class OmbrixNetworkRefusalTest : public OmbrixNetworkTest,
                                 public testing::WithParamInterface<NetworkRefusalCase>
{
};

TEST_P(OmbrixNetworkRefusalTest, FailsAndChangesNothing)
{
    const auto& c = GetParam();
    ASSERT_THAT(findNetwork(), IsEmpty());
    // Taken after the find, so that only the effect of the write is compared. The comparison
    // covers all the locks, not just the cell that was written.
    const auto before = store().locks();
    EXPECT_THAT(setData(c.kind, c.value), HasSubstr(c.description));
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(store().locks(), before);
}

// The three NetworkUser rows try 3, 0 and 11 against a maximum of 10 and get the same answer, so
// the missing right is reported whatever the value, even one that is out of range. The text of 257
// characters is one over the capacity of 256.
INSTANTIATE_TEST_SUITE_P(
    Rules, OmbrixNetworkRefusalTest,
    testing::Values(NetworkRefusalCase{"NetworkUserNeedsTheSafeKeys", lockcomp::OmbrixNetworkUser,
                                       std::int32_t{3}, status::NotPermitted, "the user key alone does not"},
                    NetworkRefusalCase{"NetworkUserLowered", lockcomp::OmbrixNetworkUser, std::int32_t{0},
                                       status::NotPermitted, "the user key alone does not"},
                    NetworkRefusalCase{"NetworkUserAboveMaximum", lockcomp::OmbrixNetworkUser,
                                       std::int32_t{11}, status::NotPermitted, "the user key alone does not"},
                    NetworkRefusalCase{"DataPartitionOverCapacity", lockcomp::OmbrixDataPartition,
                                       std::u16string(257, u'x'), status::InvalidData, "at most 256"},
                    NetworkRefusalCase{"TextForCounter", lockcomp::OmbrixCounter, u"1", status::InvalidData,
                                       "the counter takes an integer, not a text"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OmbrixNetworkTest, LostServerBreaksTheExchange)
{
    ASSERT_THAT(findNetwork(), IsEmpty());
    // Stops the server and joins its thread while the component still believes its lock is open.
    m_server.reset();
    EXPECT_THAT(setData(lockcomp::OmbrixCounter, std::int32_t{1}), Not(IsEmpty()));
    EXPECT_EQ(status(), status::ExchangeBroken);
    // Reads fail as well after the break; the component does not answer from values it saw
    // earlier.
    EXPECT_THAT(dataFailure(lockcomp::OmbrixCounter), Not(IsEmpty()));
    EXPECT_EQ(store().lock(firstOmbrixSlot)->counter, 0);
}

TEST_F(OmbrixNetworkTest, FindNextCannotGoOnFromAServedLock)
{
    ASSERT_THAT(findNetwork(), IsEmpty());
    // The call itself succeeds, but there is no place among the attached locks to go on from. The
    // served lock is let go too, so the read below finds no lock open.
    ASSERT_THAT(findNext(), IsEmpty());
    EXPECT_EQ(status(), status::NoLockOpen);
    EXPECT_THAT(dataFailure(lockcomp::OmbrixSerialNumber), HasSubstr("No lock is open"));
}

} // namespace
} // namespace yelk::test
