// The classic component's network half against the real lock server program on loopback, over the
// test's store: ServerIP, NetWorkINIT, the login through ShowYelkInfo, the cells of the served lock,
// its seats, and a server that goes away.
#include "ClassicComponentFixture.h"
#include "NamedCase.h"
#include "ServerProcess.h"

#include "convert/WideText.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using com::Variant;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string noKeyAccepted = "No key has been accepted for this lock";

std::u16string loopback(std::uint16_t port)
{
    return convert::toUtf16("127.0.0.1:" + std::to_string(port));
}

class ClassicNetworkTest : public ClassicComponentTest
{
public:
    // Where a case's component connects to.
    std::optional<std::u16string> serverAddress() const { return loopback(m_server->port()); }
    // A port nothing listens on.
    std::optional<std::u16string> closedPort() const
    {
        asio::ip::tcp::acceptor probe(m_io, {asio::ip::address_v4::loopback(), 0});
        return loopback(probe.local_endpoint().port());
    }
    // A port that takes connections and never answers.
    std::optional<std::u16string> silentListener()
    {
        m_silent.emplace(m_io, asio::ip::tcp::endpoint{asio::ip::address_v4::loopback(), 0});
        return loopback(m_silent->local_endpoint().port());
    }

protected:
    void SetUp() override
    {
        ClassicComponentTest::SetUp();
        store(); // the default locks exist before the server opens the store
        m_server = std::make_unique<ServerProcess>(storePath());
    }
    void TearDown() override
    {
        ClassicComponentTest::TearDown();
        m_server.reset();
    }

    // Set Server IP and Network Init as the network page does them.
    void connect(com::IDispatchable& target) const { connect(target, serverAddress()); }
    static void connect(com::IDispatchable& target, const std::optional<std::u16string>& address)
    {
        if (address)
            com::putProperty(target, id::ServerIP, *address);
        com::putProperty(target, id::NetWorkINIT, true);
    }
    // Set User Key and Show Yelk Info.
    static void logIn(com::IDispatchable& target, const std::optional<std::u16string>& key)
    {
        if (key)
            com::putProperty(target, id::UserPassWord, *key);
        com::putProperty(target, id::ShowYelkInfo, true);
    }
    static std::int16_t statusOf(com::IDispatchable& target)
    {
        return com::getProperty(target, id::YelkErrCode).toSmallInt();
    }
    void openServed(const std::u16string& key = readWriteKey)
    {
        connect(yelk());
        ASSERT_EQ(status(), status::Success);
        logIn(yelk(), key);
        ASSERT_EQ(status(), status::Success);
    }

    std::unique_ptr<ServerProcess> m_server;

private:
    mutable asio::io_context m_io;
    std::optional<asio::ip::tcp::acceptor> m_silent;
};

// The network page's flow, Network Init then Show Yelk Info, and what each leaves in YelkErrCode.
struct FlowCase
{
    std::string name;
    std::function<void(store::LockStore&)> stage;
    std::function<std::optional<std::u16string>(ClassicNetworkTest&)> address; // none: never set
    std::optional<std::u16string> key;                                         // none: never set
    std::int16_t networkInitStatus;
    std::int16_t showInfoStatus;
};

class ClassicNetworkFlowTest : public ClassicNetworkTest, public testing::WithParamInterface<FlowCase>
{
};

TEST_P(ClassicNetworkFlowTest, StatusesAndCells)
{
    const auto& c = GetParam();
    if (c.stage)
        c.stage(store());
    connect(yelk(), c.address(*this));
    EXPECT_EQ(status(), c.networkInitStatus);
    const auto readCounter = [&] { com::getProperty(yelk(), id::Counter); };
    EXPECT_THAT(failureOf(readCounter),
                HasSubstr(c.networkInitStatus == status::Success ? noKeyAccepted : noLock));

    logIn(yelk(), c.key);
    EXPECT_EQ(status(), c.showInfoStatus);
    if (c.showInfoStatus == status::Success)
        EXPECT_THAT(failureOf(readCounter), IsEmpty());
    else
        EXPECT_THAT(failureOf(readCounter), Not(IsEmpty()));
}

const auto toServer = &ClassicNetworkTest::serverAddress;
const std::u16string wrongKey = u"0123456789ABCDEF";

std::function<std::optional<std::u16string>(ClassicNetworkTest&)> typed(std::u16string text)
{
    return [text](ClassicNetworkTest&) { return text; };
}

void seats(store::LockStore& locks, std::int32_t count)
{
    locks.write(standardSlot, locks::Cell::NtUser, count);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ClassicNetworkFlowTest,
    testing::Values(
        FlowCase{"ReadWriteKey", {}, toServer, readWriteKey, status::Success, status::Success},
        FlowCase{"ReadKey", {}, toServer, readKey, status::Success, status::Success},
        FlowCase{"WrongKey", {}, toServer, wrongKey, status::Success, status::UserKeyError},
        FlowCase{"KeyNeverSet", {}, toServer, std::nullopt, status::Success, status::UserKeyError},
        FlowCase{"NoSeatFree", [](auto& locks) { seats(locks, 0); }, toServer, readWriteKey,
                 status::LoginPermissionError, status::AbsenceLock},
        FlowCase{"NoClassicLockServed",
                 [](store::LockStore& locks) {
                     for (const auto slot : {standardSlot, firstHidSlot, secondHidSlot})
                         locks.setAttached(slot, false);
                 },
                 toServer, readWriteKey, status::AbsenceLock, status::AbsenceLock},
        FlowCase{"NothingListening",
                 {},
                 &ClassicNetworkTest::closedPort,
                 readWriteKey,
                 status::NetworkInitError,
                 status::AbsenceLock},
        FlowCase{"ServerNeverAnswers",
                 {},
                 &ClassicNetworkTest::silentListener,
                 readWriteKey,
                 status::NetworkInitError,
                 status::AbsenceLock},
        FlowCase{"PortOutOfRange",
                 {},
                 typed(u"127.0.0.1:99999"),
                 readWriteKey,
                 status::NetworkInitError,
                 status::AbsenceLock},
        FlowCase{
            "BlankAddress", {}, typed(u" "), readWriteKey, status::NetworkInitError, status::AbsenceLock},
        FlowCase{"AddressNeverSet",
                 {},
                 [](auto&) { return std::optional<std::u16string>(); },
                 readWriteKey,
                 status::NetworkInitError,
                 status::AbsenceLock}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClassicNetworkTest, ReadsTheServedLockAndWritesLandInTheServersStore)
{
    openServed();
    EXPECT_EQ(com::getProperty(yelk(), id::SerialNumber), Variant(u"YS-100001"));
    EXPECT_EQ(com::getProperty(yelk(), id::SpecialID), Variant(u"SID-1001"));
    EXPECT_EQ(com::getProperty(yelk(), id::DataPartition), Variant(u"Hello from Yelk"));
    EXPECT_EQ(com::getProperty(yelk(), id::NTUserMax), Variant(std::int32_t{10}));
    EXPECT_EQ(com::getProperty(yelk(), id::NTUser), Variant(std::int32_t{5}));

    com::putProperty(yelk(), id::DataPartition, u"Grüße, 日本語, \U0001F511");
    com::putProperty(yelk(), id::Counter, std::int32_t{123456});
    com::putProperty(yelk(), id::Timer, std::int32_t{-1});
    EXPECT_EQ(status(), status::Success);
    const auto lock = store().lock(standardSlot);
    EXPECT_EQ(lock->dataPartition, "Grüße, 日本語, \U0001F511");
    EXPECT_EQ(lock->counter, 123456);
    EXPECT_EQ(lock->timer, -1);

    store().write(standardSlot, locks::Cell::Counter, std::int32_t{42});
    EXPECT_EQ(com::getProperty(yelk(), id::Counter), Variant(std::int32_t{42}));
}

TEST_F(ClassicNetworkTest, ReadKeyReadsButCannotWrite)
{
    openServed(readKey);
    EXPECT_EQ(com::getProperty(yelk(), id::Counter), Variant(std::int32_t{0}));
    EXPECT_THAT(failureOf([&] { com::putProperty(yelk(), id::Counter, std::int32_t{5}); }),
                HasSubstr("The read key cannot write"));
    EXPECT_EQ(store().lock(standardSlot)->counter, 0);
}

// Values the served lock cannot hold: the server's message, status 9, nothing changed.
struct RefusalCase
{
    std::string name;
    com::DispatchId cell;
    Variant value;
    std::string description;
};

class ClassicNetworkRefusalTest : public ClassicNetworkTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(ClassicNetworkRefusalTest, FailsWithTheServersMessageAndChangesNothing)
{
    const auto& c = GetParam();
    openServed();
    const auto before = store().locks();
    EXPECT_THAT(failureOf([&] { com::putProperty(yelk(), c.cell, c.value); }), HasSubstr(c.description));
    EXPECT_EQ(status(), status::InvalidData);
    EXPECT_EQ(store().locks(), before);
}

INSTANTIATE_TEST_SUITE_P(Values, ClassicNetworkRefusalTest,
                         testing::Values(RefusalCase{
                             "DataOverCapacity", id::DataPartition, std::u16string(257, u'x'),
                             "The data partition holds at most 256 characters; the text has 257"}),
                         [](const auto& info) { return info.param.name; });

// The read/write key writes NTUser on a lock attached here (the HID page), never through a server:
// the network seats are not the seat holders' to change.
struct SeatWriteCase
{
    std::string name;
    std::int32_t seats;
};

class ClassicNetworkSeatWriteTest : public ClassicNetworkTest,
                                    public testing::WithParamInterface<SeatWriteCase>
{
};

TEST_P(ClassicNetworkSeatWriteTest, IsRefusedWithLoginPermissionAndChangesNothing)
{
    openServed();
    const auto before = store().locks();
    EXPECT_THAT(failureOf([&] { com::putProperty(yelk(), id::NTUser, GetParam().seats); }),
                HasSubstr("only on a lock attached to this computer"));
    EXPECT_EQ(status(), status::LoginPermissionError);
    EXPECT_EQ(store().locks(), before);
    EXPECT_EQ(com::getProperty(yelk(), id::NTUser), Variant(std::int32_t{5}));
    com::putProperty(yelk(), id::Counter, std::int32_t{8});
    EXPECT_EQ(status(), status::Success);
}

INSTANTIATE_TEST_SUITE_P(Values, ClassicNetworkSeatWriteTest,
                         testing::Values(SeatWriteCase{"Raise", 10}, SeatWriteCase{"Lower", 0},
                                         SeatWriteCase{"AboveMaximum", 11}, SeatWriteCase{"Negative", -1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ClassicNetworkTest, OnLineUsersCountsTheSessionsHoldingTheLock)
{
    openServed();
    EXPECT_EQ(com::getProperty(yelk(), id::OnLineUsers), Variant(std::int16_t{1}));

    const auto other = createYelk();
    connect(*other.get());
    logIn(*other.get(), readKey);
    ASSERT_EQ(statusOf(*other.get()), status::Success);
    EXPECT_EQ(com::getProperty(yelk(), id::OnLineUsers), Variant(std::int16_t{2}));
    EXPECT_EQ(com::getProperty(*other.get(), id::OnLineUsers), Variant(std::int16_t{2}));
}

TEST_F(ClassicNetworkTest, OnLineUsersExistOnlyThroughALockServer)
{
    open(yelk(), readWriteKey);
    ASSERT_EQ(status(), status::Success);
    EXPECT_THAT(failureOf([&] { com::getProperty(yelk(), id::OnLineUsers); }),
                HasSubstr("On-line users are counted by a lock server"));
}

TEST_F(ClassicNetworkTest, TwoSessionsRaceForTheLastSeat)
{
    seats(store(), 1);
    const auto other = createYelk();
    connect(yelk());
    connect(*other.get());
    ASSERT_EQ(status(), status::Success); // a seat is free for both at this moment
    ASSERT_EQ(statusOf(*other.get()), status::Success);

    logIn(yelk(), readWriteKey);
    logIn(*other.get(), readWriteKey);
    EXPECT_EQ(status(), status::Success);
    EXPECT_EQ(statusOf(*other.get()), status::LoginPermissionError);
    EXPECT_EQ(com::getProperty(yelk(), id::OnLineUsers), Variant(std::int16_t{1}));
}

// Ways the component lets its served lock go; each frees the seat at once.
struct LetGoCase
{
    std::string name;
    std::function<void(com::ComPtr<com::IDispatchable>&)> letGo;
};

class ClassicNetworkLetGoTest : public ClassicNetworkTest, public testing::WithParamInterface<LetGoCase>
{
};

TEST_P(ClassicNetworkLetGoTest, FreesTheSeat)
{
    seats(store(), 1);
    auto holder = createYelk();
    connect(*holder.get());
    logIn(*holder.get(), readWriteKey);
    ASSERT_EQ(statusOf(*holder.get()), status::Success);
    connect(yelk());
    ASSERT_EQ(status(), status::LoginPermissionError);

    GetParam().letGo(holder);
    connect(yelk());
    EXPECT_EQ(status(), status::Success);
    logIn(yelk(), readWriteKey);
    EXPECT_EQ(status(), status::Success);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClassicNetworkLetGoTest,
    testing::Values(LetGoCase{"ComponentReleased", [](auto& holder) { holder.reset(); }},
                    LetGoCase{"InitializeOpensALocalLock",
                              [](auto& holder) { com::putProperty(*holder.get(), id::Initialize, true); }},
                    LetGoCase{
                        "FirstHidOpensALocalLock",
                        [](auto& holder) { com::callMethod(*holder.get(), id::FirstHID, {readWriteKey}); }},
                    LetGoCase{"NextHidHasNoNextServedLock",
                              [](auto& holder) { com::callMethod(*holder.get(), id::NextHID, {}); }}),
    [](const auto& info) { return info.param.name; });

// Calls after the server died: each reports status 6, and a cell call fails with a description.
struct LostServerCase
{
    std::string name;
    std::function<void(com::IDispatchable&)> call;
    bool callFails;
};

class ClassicNetworkLostServerTest : public ClassicNetworkTest,
                                     public testing::WithParamInterface<LostServerCase>
{
};

TEST_P(ClassicNetworkLostServerTest, ReportsTheBrokenExchange)
{
    const auto& c = GetParam();
    openServed();
    m_server->kill();
    const auto failure = failureOf([&] { c.call(yelk()); });
    EXPECT_EQ(!failure.empty(), c.callFails) << failure;
    EXPECT_EQ(status(), status::SendReceiveError);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ClassicNetworkLostServerTest,
    testing::Values(
        LostServerCase{"ReadCounter", [](auto& yelk) { com::getProperty(yelk, id::Counter); }, true},
        LostServerCase{"WriteTimer", [](auto& yelk) { com::putProperty(yelk, id::Timer, std::int32_t{1}); },
                       true},
        LostServerCase{"OnLineUsers", [](auto& yelk) { com::getProperty(yelk, id::OnLineUsers); }, true},
        LostServerCase{"ShowYelkInfoAgain",
                       [](auto& yelk) { com::putProperty(yelk, id::ShowYelkInfo, true); }, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClassicNetworkTest, ServerKilledMidWriteLeavesTheOldOrTheNewValue)
{
    openServed();
    const std::u16string oldText(locks::dataPartitionCapacity, u'o');
    const std::u16string newText(locks::dataPartitionCapacity, u'n');
    com::putProperty(yelk(), id::DataPartition, oldText);

    // The kill lands while writes are going on, wherever one of them is.
    std::atomic<int> written = 0;
    std::thread killer([&] {
        while (written < 20)
            std::this_thread::yield();
        m_server->kill();
    });
    std::string failure;
    for (int i = 0; i < 100000 && failure.empty(); ++i) {
        failure = failureOf([&] { com::putProperty(yelk(), id::DataPartition, i % 2 ? oldText : newText); });
        ++written;
    }
    killer.join();

    EXPECT_THAT(failure, Not(IsEmpty()));
    EXPECT_EQ(status(), status::SendReceiveError);
    const std::string held = store().lock(standardSlot)->dataPartition;
    EXPECT_TRUE(held == convert::toUtf8(oldText) || held == convert::toUtf8(newText)) << held;
}

} // namespace
} // namespace yelk::test
