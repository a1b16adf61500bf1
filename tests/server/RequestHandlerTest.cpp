/*
 * Drives the request handler without sockets or an event loop, to check what each request is
 * answered, who gets a seat and how wrong keys slow later logins. A small client in the test
 * greets, opens a model, asks for a challenge and answers it with proofs; it also plays the
 * server's part by resuming held logins and carrying out the writes the handler asks for. Sessions
 * on one handler share its seats, its throttle and its view of the store, and another store
 * connection makes changes as a separate program would. That order of greeting, opening and
 * logging in is needed before a lock can be read or written.
 */
#include "server/service/RequestHandler.h"

#include "protocol/ScramExchange.h"

#include "DefaultLocks.h"
#include "NamedCase.h"
#include "TempStore.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <functional>

namespace yelk::server {

using namespace protocol;
namespace {

using yelk::test::classicSlot;
using yelk::test::PrintTo;
using yelk::test::readKey;
using yelk::test::readWriteKey;

using Response = RequestHandler::Response;
using Clock = RequestHandler::Clock;

// A new store has its classic locks in slots 1 to 3, so the first lock of the second model is in
// slot 4.
constexpr std::int64_t firstOmbrixSlot = 4;

// One client's side of the exchange, driven straight through the handler.
class Session
{
public:
    Session(RequestHandler& handler, std::string peer = "192.0.2.1") : m_handler(handler)
    {
        // The counter runs on through all tests of the process and starts at 1. Number 0 is
        // therefore no session's, and the relay cases can use bindingOfConnection(0) as the
        // binding of some other connection.
        static std::uint64_t nextId = 1;
        m_state.id = nextId++;
        m_state.peer = std::move(peer);
        m_state.channelBinding = bindingOfConnection(m_state.id);
    }
    // The channel binding text of a TLS connection, a different one for each number.
    static std::string bindingOfConnection(std::uint64_t connection)
    {
        // The number goes into the first eight bytes, lowest byte first, and the other 24 stay
        // zero. Connection 258, for example, gives 2, 1, 0 and so on, so two different numbers
        // cannot share a binding.
        std::vector<std::uint8_t> binding(32);
        for (std::size_t byte = 0; byte < sizeof connection; ++byte)
            binding[byte] = static_cast<std::uint8_t>(connection >> (8 * byte));
        return channelBindingText(binding);
    }
    // Ending the state gives back a seat the session still holds, so destroying a Session is how
    // the tests close a connection. The handler is held by reference and must outlive it.
    ~Session() { m_handler.end(m_state); }

    // Each request a batch of its own, as when it is the only one the server takes in a turn.
    Response send(const Message& request)
    {
        // The handler learns here of changes made through other store connections. Without this
        // call a test that has just altered a lock could be answered from the earlier state.
        m_handler.checkStore();
        return m_handler.handle(m_state, request.dump(), Clock::now());
    }
    // Takes one request through as many steps as it needs: a held login is resumed, a requested
    // write is carried out and reported back, and the final answer is unpacked. Tests that want to
    // see the hold itself use send or sendProofs instead.
    Message call(const Message& request)
    {
        Response response = send(request);
        // The hold is not waited out. Resuming at once still gets the proof judged, so the tests
        // see the outcome without the delay.
        if (response.hold > Clock::duration::zero())
            response = m_handler.resume(m_state, Clock::now());
        // For a write the handler returns the cell and value instead of an answer; the reply comes
        // from written(), once it is given the store's result. Leaving this step out would leave
        // the request unanswered and the store unchanged.
        if (response.write) {
            // As the server does it, on a store connection of its own (the test's store).
            if (!m_writer)
                m_writer = std::make_unique<store::LockStore>(store::LockStore::defaultPath());
            // writeAll takes a batch and gives one result for each write, so the span of one write
            // has its result at the front.
            const store::CellWrite write = *response.write;
            response = m_handler.written(m_state, write, m_writer->writeAll(std::span(&write, 1)).front());
        }
        // An answer comes either as an encoded frame, whose header has to be cut off before
        // decoding, or as a message in reply. If there is neither, the caller gets a null message.
        if (!response.frame.empty())
            return decodeMessage(response.frame.substr(frameHeaderSize));
        return response.reply.value_or(Message());
    }

    // A failed ASSERT leaves only this function, not the test that called it, so the test goes on
    // and its later checks fail too.
    void greet() { ASSERT_EQ(call({{"type", "hello"}, {"protocol", protocolVersion}})["type"], "welcome"); }
    Message open(locks::Model model) { return call({{"type", "open"}, {"model", locks::modelName(model)}}); }

    // Answers a challenge with proofs of key for every candidate; the last reply.
    Message login(std::string_view key)
    {
        // As in call, a held login is resumed at once instead of waiting. The result may be a
        // grant or an error; callers look at its type or code.
        const Response proof = sendProofs(key);
        if (proof.hold > Clock::duration::zero())
            return m_handler.resume(m_state, Clock::now()).reply.value_or(Message());
        return proof.reply.value_or(Message());
    }

    // Offers the same key for every candidate, as a user does who types one key and does not say
    // which role it is for.
    Response sendProofs(std::string_view key)
    {
        return sendProofs([key](const LoginCandidate&) { return std::string(key); });
    }

    // The binding a client sends with its proofs and the one its proofs sign: this connection's,
    // unless a relay made them for another.
    struct ProofBinding
    {
        // The two are separate because the server meets them separately: the sent text can be
        // compared with the connection's own, while the signed one shows only in whether the proof
        // verifies. Left unset, each falls back to this session's binding.
        std::optional<std::string> sent;
        std::optional<std::string> signedText;
    };

    // Answers a challenge proving, for each candidate, the key keyFor names for it.
    Response sendProofs(const std::function<std::string(const LoginCandidate&)>& keyFor,
                        const ProofBinding& binding = {})
    {
        const std::string clientNonce = makeNonce();
        const Message challenge =
            call({{"type", "login"}, {"nonce", clientNonce}, {"channelBinding", "tls-exporter"}});
        // A login that gets no challenge ends here, and its error is returned in place of an
        // answer to the proofs. Callers can then check the code without caring at which step the
        // refusal came.
        if (challenge["type"] != "challenge")
            return {challenge};
        m_nonce = challenge["nonce"];
        m_candidates = candidatesFromMessage(challenge["candidates"]);
        // Signatures are stored in the order of the candidates, one for each, and
        // expectedSignature relies on equal indexes. Old ones must go first, or a second login on
        // this session would be compared with those of the first.
        m_signatures.clear();
        Message proofs = Message::array();
        for (const LoginCandidate& candidate : m_candidates) {
            // The proof covers both nonces, the candidate and the channel binding. It therefore
            // fits one challenge on one connection, and changing any of these makes it fail even
            // with the right key.
            const auto answer = proveKey(keyFor(candidate),
                                         authMessage(clientNonce, m_nonce, candidate,
                                                     binding.signedText.value_or(m_state.channelBinding)),
                                         candidate);
            proofs.push_back({{"lock", candidate.slot},
                              {"role", locks::roleName(candidate.role)},
                              {"proof", toBase64(answer.proof)}});
            m_signatures.push_back(toBase64(answer.expectedSignature));
        }
        Message proof{{"type", "proof"},
                      {"channelBinding", binding.sent.value_or(m_state.channelBinding)},
                      {"proofs", proofs}};
        // The token stays set after use, so later logins of this session present it again. The
        // token tests need that to see whether a spent one still helps.
        if (m_token)
            proof["token"] = *m_token;
        return send(proof);
    }

    // A login token the next proofs carry (none: no token).
    void presentToken(std::optional<std::string> token) { m_token = std::move(token); }

    // The server signature a client expects for the granted candidate.
    std::string expectedSignature(std::int64_t slot, std::string_view role) const
    {
        // Looks up the signature by slot and role among the candidates of the last challenge.
        // Comparing it with the server's shows that the server knows the key as well; a pair that
        // was not offered gives an empty text.
        for (std::size_t i = 0; i < m_candidates.size(); ++i) {
            if (m_candidates[i].slot == slot && locks::roleName(m_candidates[i].role) == role)
                return m_signatures[i];
        }
        return {};
    }

    // Tests reach into the state to resume a held login themselves, to set a login deadline, or to
    // see whether a grant or a challenge is left.
    SessionState& state() { return m_state; }

private:
    RequestHandler& m_handler;
    std::unique_ptr<store::LockStore> m_writer;
    SessionState m_state;
    std::string m_nonce;
    std::vector<LoginCandidate> m_candidates;
    std::vector<std::string> m_signatures;
    std::optional<std::string> m_token;
};

class RequestHandlerTest : public testing::Test
{
protected:
    // The level is the global one of spdlog, so setting it once before the suite's first test is
    // enough to silence the many refusals provoked here.
    static void SetUpTestSuite() { spdlog::set_level(spdlog::level::off); }

    // Goes through the admin connection, so a handler takes the new number of seats from the store
    // at its next check.
    void setSeats(std::int64_t slot, std::int32_t seats)
    {
        store::LockUpdate update;
        update.ntUser = seats;
        m_admin.updateLock(slot, update);
    }
    // A session of its own address, logged in to the default classic lock with the read/write key.
    std::unique_ptr<Session> seated(std::string peer)
    {
        auto session = std::make_unique<Session>(m_handler, std::move(peer));
        session->greet();
        session->open(locks::Model::Classic);
        // This is an EXPECT because the function returns a value, and ASSERT can be used only in
        // functions that return void. A failed login still yields a session, but one without a
        // seat.
        EXPECT_EQ(session->login(store::defaults::classicReadWriteKey)["type"], "loggedIn");
        return session;
    }

    // The order of these members matters. The directory has to exist before the stores open in it,
    // and the handler needs the store it refers to; destruction runs the other way round.
    test::TempStore m_temp;
    store::LockStore m_store{m_temp.path()};
    RequestHandler m_handler{m_store};
    // Changes to the store come from another program, as the server only reads through its connection.
    store::LockStore m_admin{m_temp.path()};
};

struct HandshakeCase
{
    std::string name;
    std::string payload;
    std::string replyType;
    std::string errorCode;
    bool closes;
};

class HandshakeTest : public RequestHandlerTest, public testing::WithParamInterface<HandshakeCase>
{
};

TEST_P(HandshakeTest, AnswersTheFirstMessage)
{
    const HandshakeCase& c = GetParam();
    // A bare state is used here instead of a Session, because Session sends only JSON messages and
    // the NotJson case needs raw bytes to reach the handler.
    SessionState state;
    const Response response = m_handler.handle(state, c.payload, Clock::now());
    ASSERT_TRUE(response.reply);
    EXPECT_EQ((*response.reply)["type"], c.replyType);
    if (!c.errorCode.empty()) {
        EXPECT_EQ((*response.reply)["code"], c.errorCode);
    }
    EXPECT_EQ(response.close, c.closes);
}

// Before the greeting has succeeded, each error closes the connection: a client that speaks
// another version or no JSON has nothing to go on with. RequestsOutOfOrderAreRefusedWithoutClosing
// shows the contrast after a greeting.
INSTANTIATE_TEST_SUITE_P(
    FirstMessages, HandshakeTest,
    testing::Values(HandshakeCase{"Hello", R"({"type":"hello","protocol":2,"client":"test"})", "welcome", "",
                                  false},
                    HandshakeCase{"OtherVersion", R"({"type":"hello","protocol":1})", "error",
                                  "unsupportedVersion", true},
                    HandshakeCase{"HelloWithoutVersion", R"({"type":"hello"})", "error", "malformed", true},
                    HandshakeCase{"NotHelloFirst", R"({"type":"read"})", "error", "badState", true},
                    HandshakeCase{"NotJson", "\x01\x02garbage", "error", "malformed", true}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

struct LoginCase
{
    std::string name;
    locks::Model model;
    std::string key;
    std::int32_t seats;    // the lock's NTUser
    int othersSeated;      // sessions holding a seat before this one logs in
    std::string replyType; // loggedIn or error
    std::string expected;  // the granted role, or the error code
    std::int64_t slot = classicSlot;
};

class LoginTest : public RequestHandlerTest, public testing::WithParamInterface<LoginCase>
{
};

// First fills the seats the case asks for, then lets one more client log in. The seat count is
// checked in three places: in the opened reply, in the login reply and in the handler's own table.
TEST_P(LoginTest, GrantsARoleAndASeatOnlyForAValidKey)
{
    const LoginCase& c = GetParam();
    setSeats(c.slot, c.seats);
    std::vector<std::unique_ptr<Session>> others;
    for (int i = 0; i < c.othersSeated; ++i)
        others.push_back(seated("198.51.100." + std::to_string(i + 1)));

    Session session(m_handler);
    session.greet();
    const Message opened = session.open(c.model);
    ASSERT_EQ(opened["type"], "opened");
    EXPECT_EQ(opened["locks"][0]["lock"], c.slot);
    EXPECT_EQ(opened["locks"][0]["onLineUsers"], c.othersSeated);

    const Message reply = session.login(c.key);
    EXPECT_EQ(reply["type"], c.replyType);
    if (c.replyType == "loggedIn") {
        EXPECT_EQ(reply["role"], c.expected);
        EXPECT_EQ(reply["lock"], c.slot);
        EXPECT_EQ(reply["onLineUsers"], c.othersSeated + 1);
        EXPECT_EQ(reply["signature"], session.expectedSignature(c.slot, c.expected)) << "server not proven";
    } else {
        EXPECT_EQ(reply["code"], c.expected);
        EXPECT_FALSE(session.state().grant);
    }
    // Just a granted login adds a seat. LastSeat goes from 1 to 2 of 2, while NoSeatFree stays at
    // 2 of 2 and WrongKey stays at 0.
    EXPECT_EQ(m_handler.seats().inUse(c.slot), c.othersSeated + (c.replyType == "loggedIn" ? 1 : 0));
}

// NoSeatFree and NoSeatsAtAll use a right key, so their code must be noSeat and not wrongKey. The
// safe key does belong to the second-model lock, but it is no login key and is answered like a
// wrong one.
INSTANTIATE_TEST_SUITE_P(
    Keys, LoginTest,
    testing::Values(
        LoginCase{"ReadWriteKey", locks::Model::Classic, std::string(store::defaults::classicReadWriteKey), 5,
                  0, "loggedIn", "readwrite"},
        LoginCase{"ReadKey", locks::Model::Classic, std::string(store::defaults::classicReadKey), 5, 0,
                  "loggedIn", "read"},
        LoginCase{"WrongKey", locks::Model::Classic, "0123456789ABCDEF", 5, 0, "error", "wrongKey"},
        LoginCase{"SecondModelKeyOnClassic", locks::Model::Classic,
                  std::string(store::defaults::ombrixUserKey), 5, 0, "error", "wrongKey"},
        LoginCase{"LastSeat", locks::Model::Classic, std::string(store::defaults::classicReadKey), 2, 1,
                  "loggedIn", "read"},
        LoginCase{"NoSeatFree", locks::Model::Classic, std::string(store::defaults::classicReadWriteKey), 2,
                  2, "error", "noSeat"},
        LoginCase{"NoSeatsAtAll", locks::Model::Classic, std::string(store::defaults::classicReadWriteKey), 0,
                  0, "error", "noSeat"},
        LoginCase{"SecondModelUserKey", locks::Model::Ombrix, std::string(store::defaults::ombrixUserKey), 5,
                  0, "loggedIn", "user", firstOmbrixSlot},
        LoginCase{"SecondModelSafeKeyIsNoLogin", locks::Model::Ombrix,
                  std::string(store::defaults::ombrixSafeKey1), 5, 0, "error", "wrongKey", firstOmbrixSlot}),
    [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

TEST_F(RequestHandlerTest, SecondModelLoginOpensTheFirstLockTheKeyOpens)
{
    locks::Lock lock;
    lock.model = locks::Model::Ombrix;
    lock.ntUser = 1;
    lock.ntUserMax = 1;
    // The new lock has a user key that neither default lock of its model has, so a grant for it
    // can only come from looking beyond the first candidate.
    const std::int64_t added =
        m_admin.addLock(lock, std::vector<store::NewKey>{{locks::KeyRole::User, "ABC123ABC123ABC1"}});

    Session session(m_handler);
    session.greet();
    // Two second-model locks come with the store and one was added through the other connection,
    // hence three.
    EXPECT_EQ(session.open(locks::Model::Ombrix)["locks"].size(), 3U);
    const Message reply = session.login("ABC123ABC123ABC1");
    EXPECT_EQ(reply["type"], "loggedIn");
    EXPECT_EQ(reply["lock"], added);
}

TEST_F(RequestHandlerTest, AddressSeatCapHoldsBackOneAddressOnly)
{
    // A handler of its own, with its own seat table, that allows one seat for each address on the
    // classic lock. It is declared before the sessions so that it outlives them, since their
    // destructors call it.
    RequestHandler capped(m_store, AddressSeatCap{std::nullopt, {{classicSlot, 1}}});
    // The session is handed out through the reference and not kept in the lambda: it must live on
    // after the login, or its seat would be free again before the next address tries.
    const auto login = [&capped](std::unique_ptr<Session>& session, std::string peer) {
        session = std::make_unique<Session>(capped, std::move(peer));
        session->greet();
        session->open(locks::Model::Classic);
        return session->login(store::defaults::classicReadWriteKey);
    };
    std::unique_ptr<Session> first;
    std::unique_ptr<Session> sameAddress;
    std::unique_ptr<Session> otherAddress;
    EXPECT_EQ(login(first, "192.0.2.1")["type"], "loggedIn");
    const Message refused = login(sameAddress, "192.0.2.1");
    EXPECT_EQ(refused["code"], "noSeat");
    EXPECT_NE(refused["message"].get<std::string>().find("192.0.2.1"), std::string::npos) << refused;
    EXPECT_EQ(login(otherAddress, "192.0.2.2")["type"], "loggedIn");
    // Two seats are taken although the cap is 1, because the cap counts by address and the lock
    // itself still has room.
    EXPECT_EQ(capped.seats().inUse(classicSlot), 2);

    first.reset(); // its seat is the address's again
    // The refused session can try again as it is: being turned away for want of a seat costs it
    // neither its greeting nor its opened model.
    EXPECT_EQ(sameAddress->login(store::defaults::classicReadWriteKey)["type"], "loggedIn");
}

TEST_F(RequestHandlerTest, ReadKeyCannotWrite)
{
    Session session(m_handler);
    session.greet();
    session.open(locks::Model::Classic);
    ASSERT_EQ(session.login(store::defaults::classicReadKey)["type"], "loggedIn");

    const Message reply = session.call({{"type", "write"}, {"cell", "counter"}, {"value", 99}});
    EXPECT_EQ(reply["code"], "readOnly");
    EXPECT_EQ(reply["message"], "The read key cannot write: use the read/write key");
    // The refusal is checked on both sides: in the store, where nothing may have changed, and
    // through a read, which must still work after the failed write.
    EXPECT_EQ(m_store.lock(classicSlot)->counter, 0);
    EXPECT_EQ(session.call({{"type", "read"}})["counter"], 0);
}

TEST_F(RequestHandlerTest, WriteIsDurableOnceAcknowledged)
{
    auto session = seated("192.0.2.1");
    // The text has a letter outside ASCII and the number is negative, so the two writes also show
    // that UTF-8 and the sign survive the way through message and store.
    ASSERT_EQ(
        session->call({{"type", "write"}, {"cell", "dataPartition"}, {"value", "über network"}})["type"],
        "written");
    ASSERT_EQ(session->call({{"type", "write"}, {"cell", "timer"}, {"value", -7}})["type"], "written");

    // A new connection reads what was really stored. Asking the handler alone could not tell a
    // stored value from one it merely remembers.
    store::LockStore reopened(m_temp.path(), store::LockStore::Open::MustExist);
    EXPECT_EQ(reopened.lock(classicSlot)->dataPartition, "über network");
    EXPECT_EQ(reopened.lock(classicSlot)->timer, -7);
    const Message read = session->call({{"type", "read"}});
    EXPECT_EQ(read["dataPartition"], "über network");
    EXPECT_EQ(read["onLineUsers"], 1);
    EXPECT_EQ(read["serialNumber"], "YS-100001");
}

TEST_F(RequestHandlerTest, ServingTheNetworkRefusesLoginsToLocksAPublishedKeyOpens)
{
    m_handler.refusePublishedKeys();
    Session session(m_handler);
    session.greet();
    session.open(locks::Model::Classic);
    // The key is right, so the code must say notPermitted: with wrongKey the user would look for a
    // typing error instead of setting fresh keys.
    const Message refused = session.login(store::defaults::classicReadKey);
    EXPECT_EQ(refused["code"], "notPermitted");
    EXPECT_NE(refused["message"].get<std::string>().find("Lock 1 opens with a key published"),
              std::string::npos)
        << refused;
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 0);

    // Keys of its own, set by another program while the server runs, serve the lock again.
    const std::string ownKey = "00112233445566778899";
    // Both keys have to change, since a single published key on the lock is enough to refuse it.
    m_admin.updateLock(classicSlot, {},
                       std::vector<store::NewKey>{{locks::KeyRole::Read, ownKey},
                                                  {locks::KeyRole::ReadWrite, ownKey + "AA"}});
    // The same session succeeds without opening the model again. The keys are judged as they are
    // at the login, not as they were when the session opened.
    EXPECT_EQ(session.login(ownKey)["type"], "loggedIn");
    // And a published key set again refuses the next login.
    m_admin.setKey(classicSlot,
                   {locks::KeyRole::ReadWrite, std::string(store::defaults::classicReadWriteKey)});
    // The client proves its own read key, which is still valid, and is refused because of the
    // read/write key beside it. The rule is about the lock as a whole, not about the key that was
    // used.
    EXPECT_EQ(session.login(ownKey)["code"], "notPermitted");
}

struct BadWriteCase
{
    std::string name;
    Message request;
    std::string code;
};

class BadWriteTest : public RequestHandlerTest, public testing::WithParamInterface<BadWriteCase>
{
};

// The seated session holds the read/write key, so these writes fail because of their values and
// not for want of permission.
TEST_P(BadWriteTest, FailsWithTheStoreMessageAndChangesNothing)
{
    auto session = seated("192.0.2.1");
    const locks::Lock before = *m_store.lock(classicSlot);
    const Message reply = session->call(GetParam().request);
    EXPECT_EQ(reply["code"], GetParam().code);
    EXPECT_FALSE(reply["message"].get<std::string>().empty());
    const locks::Lock after = *m_store.lock(classicSlot);
    EXPECT_EQ(after.dataPartition, before.dataPartition);
    EXPECT_EQ(after.counter, before.counter);
    EXPECT_EQ(after.ntUser, before.ntUser);
}

// Types are not converted: the text "5" is refused for a number, and the number 5 for a text.
// 2147483648 is one more than the largest signed 32-bit value and must be refused, not wrapped
// round to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Values, BadWriteTest,
    testing::Values(
        BadWriteCase{"TextTooLong",
                     {{"type", "write"}, {"cell", "dataPartition"}, {"value", std::string(257, 'x')}},
                     "invalidData"},
        BadWriteCase{
            "NumberForText", {{"type", "write"}, {"cell", "dataPartition"}, {"value", 5}}, "invalidData"},
        BadWriteCase{
            "TextForNumber", {{"type", "write"}, {"cell", "counter"}, {"value", "5"}}, "invalidData"},
        BadWriteCase{"BeyondThirtyTwoBits",
                     {{"type", "write"}, {"cell", "counter"}, {"value", 2147483648LL}},
                     "invalidData"}),
    [](const testing::TestParamInfo<BadWriteCase>& info) { return info.param.name; });

// A seat holder's key that writes the lock's other cells, writing its network seats.
struct SeatWriteCase
{
    std::string name;
    locks::Model model;
    std::int64_t slot;
    std::string_view key;
    std::int32_t seats;
};

class SeatWriteTest : public RequestHandlerTest, public testing::WithParamInterface<SeatWriteCase>
{
};

TEST_P(SeatWriteTest, IsRefusedAndTheSessionGoesOn)
{
    const SeatWriteCase& c = GetParam();
    Session session(m_handler);
    session.greet();
    session.open(c.model);
    ASSERT_EQ(session.login(c.key)["lock"], c.slot);
    // Copied after the login, so the comparison below covers the refused write alone. It compares
    // the whole lock, not just the seats.
    const locks::Lock before = *m_store.lock(c.slot);

    const Message reply = session.call({{"type", "write"}, {"cell", "ntUser"}, {"value", c.seats}});
    EXPECT_EQ(reply["code"], "notPermitted");
    EXPECT_NE(reply["message"].get<std::string>().find("network seats"), std::string::npos) << reply;
    EXPECT_EQ(*m_store.lock(c.slot), before);
    // The same key may still write another cell, so the refusal concerns this one cell and leaves
    // the grant in place.
    EXPECT_EQ(session.call({{"type", "write"}, {"cell", "counter"}, {"value", 5}})["type"], "written");
    EXPECT_EQ(session.call({{"type", "read"}})["ntUser"], before.ntUser);
}

// Raising, lowering and a value named as above the maximum all get the same notPermitted. The
// value 11 is not answered as invalid data, which shows that permission decides before the range
// does.
INSTANTIATE_TEST_SUITE_P(Holders, SeatWriteTest,
                         testing::Values(SeatWriteCase{"ClassicReadWriteKeyRaises", locks::Model::Classic,
                                                       classicSlot, store::defaults::classicReadWriteKey, 10},
                                         SeatWriteCase{"ClassicReadWriteKeyLowers", locks::Model::Classic,
                                                       classicSlot, store::defaults::classicReadWriteKey, 0},
                                         SeatWriteCase{"ClassicAboveTheMaximum", locks::Model::Classic,
                                                       classicSlot, store::defaults::classicReadWriteKey, 11},
                                         SeatWriteCase{"SecondModelUserKeyRaises", locks::Model::Ombrix,
                                                       firstOmbrixSlot, store::defaults::ombrixUserKey, 10}),
                         [](const testing::TestParamInfo<SeatWriteCase>& info) { return info.param.name; });

TEST_F(RequestHandlerTest, SeatIsFreedWhenTheSessionEnds)
{
    // With one seat on the lock, a single seat that is not given back would make the next login
    // fail.
    setSeats(classicSlot, 1);
    auto first = seated("192.0.2.1");
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 1);
    {
        // The inner scope ends the refused session while the first still holds its seat. Ending a
        // session that never got one must not release somebody else's.
        Session refused(m_handler, "192.0.2.2");
        refused.greet();
        refused.open(locks::Model::Classic);
        EXPECT_EQ(refused.login(store::defaults::classicReadKey)["code"], "noSeat");
    }
    first.reset();
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 0);
    auto second = seated("192.0.2.2");
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 1);

    EXPECT_EQ(second->call({{"type", "bye"}})["type"], "bye");
    // The seat is free as soon as bye is answered, although the Session object still exists and
    // will end its state once more when destroyed.
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 0);
}

TEST_F(RequestHandlerTest, DetachedLockEndsTheGrantAndFreesTheSeat)
{
    auto session = seated("192.0.2.1");
    m_admin.setAttached(classicSlot, false);
    // The session learns of the change with its next request. That one request is told lockGone
    // and loses the grant and the seat; the one after it is treated as from any client that has
    // not logged in.
    EXPECT_EQ(session->call({{"type", "read"}})["code"], "lockGone");
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 0);
    EXPECT_EQ(session->call({{"type", "read"}})["code"], "notLoggedIn");
}

// Reads are answered from frames encoded once per lock state: each answer must still be the lock as
// it is, whatever spelling the request has.
TEST_F(RequestHandlerTest, ReadsFollowTheLockAndItsSeatsInEverySpelling)
{
    auto reader = seated("192.0.2.1");
    const auto read = [&reader](const char* spelling) { return reader->call(Message::parse(spelling)); };
    const char* plain = R"({"type":"read"})";
    const char* spaced = R"({ "type" : "read", "note": 1 })";
    EXPECT_EQ(read(plain)["onLineUsers"], 1);

    // From here on three things could make a stored answer stale: another session takes a seat,
    // another program changes the lock, and a seat is given back. Each is followed by a read that
    // must show it.
    auto other = seated("192.0.2.2");
    EXPECT_EQ(read(plain)["onLineUsers"], 2);
    // Whole replies are compared, so a request with an extra member may not get an older or a
    // differently filled answer than the plain one.
    EXPECT_EQ(read(spaced), read(plain));

    store::LockUpdate update;
    update.counter = 77;
    m_admin.updateLock(classicSlot, update);
    EXPECT_EQ(read(plain)["counter"], 77);
    other.reset();
    EXPECT_EQ(read(plain)["onLineUsers"], 1);
    EXPECT_EQ(read(spaced), read(plain));
}

TEST_F(RequestHandlerTest, RequestsOutOfOrderAreRefusedWithoutClosing)
{
    Session session(m_handler);
    session.greet();
    // Each request needs a step that has not happened: login an opened model, proof a challenge,
    // read a login. The second hello comes too late, and its version 1, which would close a new
    // connection, does not close this one.
    for (const Message& request : {Message{{"type", "login"}, {"nonce", "abc"}},
                                   Message{{"type", "proof"}, {"proofs", Message::array()}},
                                   Message{{"type", "read"}}, Message{{"type", "hello"}, {"protocol", 1}}}) {
        const Response response = session.send(request);
        EXPECT_EQ((*response.reply)["type"], "error") << request.dump();
        EXPECT_FALSE(response.close) << request.dump();
    }
    const Response unknown = session.send({{"type", "teleport"}});
    EXPECT_EQ((*unknown.reply)["code"], "unknownMessage");
    EXPECT_FALSE(unknown.close);
}

// The kind of request a response names, by which the server times its requests: what the client
// asked, whatever the reply, and one kind for anything that is not a request of this protocol.
struct RequestKindCase
{
    std::string name;
    std::string payload;
    std::string_view type; // the kind's type text; empty: UnknownRequest's kind
};

class RequestKindTest : public RequestHandlerTest, public testing::WithParamInterface<RequestKindCase>
{
};

TEST_P(RequestKindTest, IsWhatTheClientAskedWhateverTheReply)
{
    const RequestKindCase& c = GetParam();
    auto session = seated("192.0.2.1");
    // The payload goes to the handler as raw text, past Session::send, so the store check that
    // send makes has to be made here.
    m_handler.checkStore();
    const Response response = m_handler.handle(session->state(), c.payload, Clock::now());
    // The response names the kind by its index in requestTypes, and at() throws if that index is
    // out of range. A write returned here is not carried out, because only its kind is of
    // interest.
    EXPECT_EQ(requestTypes.at(response.request), c.type);
}

// Requests that fail keep their kind: a write to an unknown cell is still a write, and a login
// without a nonce still a login. An unknown type, no type and no JSON all share the kind with the
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestKindTest,
    testing::Values(RequestKindCase{"PlainRead", R"({"type":"read"})", "read"},
                    RequestKindCase{"SpacedRead", R"({ "type" : "read", "note": 1 })", "read"},
                    RequestKindCase{"Write", R"({"type":"write","cell":"counter","value":3})", "write"},
                    RequestKindCase{"WriteOfNoCell", R"({"type":"write","cell":"nowhere","value":1})",
                                    "write"},
                    RequestKindCase{"Ping", R"({"type":"ping"})", "ping"},
                    RequestKindCase{"HelloAgain", R"({"type":"hello","protocol":2})", "hello"},
                    RequestKindCase{"LoginWithoutNonce", R"({"type":"login"})", "login"},
                    RequestKindCase{"Bye", R"({"type":"bye"})", "bye"},
                    RequestKindCase{"UnknownType", R"({"type":"teleport"})", ""},
                    RequestKindCase{"NoType", R"({"cell":"counter"})", ""},
                    RequestKindCase{"NotJson", "\x01\x02garbage", ""}),
    [](const testing::TestParamInfo<RequestKindCase>& info) { return info.param.name; });

TEST_F(RequestHandlerTest, AChallengeTakesOneProofOnly)
{
    Session session(m_handler);
    session.greet();
    session.open(locks::Model::Classic);
    const Message challenge =
        session.call({{"type", "login"}, {"nonce", "abc"}, {"channelBinding", "tls-exporter"}});
    ASSERT_EQ(challenge["type"], "challenge");
    // The server's nonce continues the client's, so both sides have put something of their own
    // into what gets signed and an old exchange does not fit.
    EXPECT_TRUE(challenge["nonce"].get<std::string>().starts_with("abc"));
    EXPECT_EQ(challenge["channelBinding"], "tls-exporter");
    // The classic lock offers two candidates, read/write before read.
    EXPECT_EQ(challenge["candidates"].size(), 2U);
    EXPECT_EQ(challenge["candidates"][0]["role"], "readwrite");

    const Message noProof{
        {"type", "proof"}, {"channelBinding", session.state().channelBinding}, {"proofs", Message::array()}};
    // An empty list of proofs opens nothing and counts as a wrong key, yet it uses up the
    // challenge. The same message sent again therefore finds no challenge and gets badState.
    EXPECT_EQ(session.call(noProof)["code"], "wrongKey");
    EXPECT_EQ(session.call(noProof)["code"], "badState");
}

// A relay between a client and the server holds a TLS connection with each: the client's proofs
// sign the binding of the relay's connection, never of the one the server sees.
struct UnboundLoginCase
{
    std::string name;
    std::optional<std::string> loginBinding; // the login's channelBinding; none: not sent
    Session::ProofBinding proofBinding;
    std::string expectedCode;
    bool closes;
};

class UnboundLoginTest : public RequestHandlerTest, public testing::WithParamInterface<UnboundLoginCase>
{
};

TEST_P(UnboundLoginTest, GrantsNothing)
{
    const UnboundLoginCase& c = GetParam();
    Session session(m_handler);
    session.greet();
    session.open(locks::Model::Classic);
    Response response;
    // An optional without a value is unequal to any text, so the case that sends no binding goes
    // to the other branch. There the login is sent bare, because sendProofs would add the right
    // binding type by itself.
    if (c.loginBinding == "tls-exporter") {
        response = session.sendProofs(
            [](const LoginCandidate&) { return std::string(store::defaults::classicReadWriteKey); },
            c.proofBinding);
    } else {
        Message login{{"type", "login"}, {"nonce", "abc"}};
        if (c.loginBinding)
            login["channelBinding"] = *c.loginBinding;
        response = session.send(login);
    }
    ASSERT_TRUE(response.reply);
    EXPECT_EQ((*response.reply)["code"], c.expectedCode) << response.reply->dump();
    EXPECT_EQ(response.close, c.closes);
    // Whatever the stage of the refusal, the session must have neither a grant nor a seat, even
    // though the proofs were made with the right key.
    EXPECT_FALSE(session.state().grant);
    EXPECT_EQ(m_handler.seats().inUse(classicSlot), 0);
}

// The third case sends binding 0, which differs from the session's own, and the connection is
// closed. The last sends the right text but signs binding 0: the comparison passes, the proof does
// not verify, and the result is a plain wrongKey on a connection that stays open.
INSTANTIATE_TEST_SUITE_P(
    Relayed, UnboundLoginTest,
    testing::Values(UnboundLoginCase{"LoginWithoutBinding", std::nullopt, {}, "bindingRefused", true},
                    UnboundLoginCase{"LoginWithAnotherBindingType", "tls-unique", {}, "bindingRefused", true},
                    UnboundLoginCase{"ProofsForAnotherConnection",
                                     "tls-exporter",
                                     {Session::bindingOfConnection(0), Session::bindingOfConnection(0)},
                                     "bindingRefused",
                                     true},
                    // A relay that puts this connection's binding beside proofs signing its own.
                    UnboundLoginCase{"ProofsSigningAnotherConnection",
                                     "tls-exporter",
                                     {std::nullopt, Session::bindingOfConnection(0)},
                                     "wrongKey",
                                     false}),
    [](const testing::TestParamInfo<UnboundLoginCase>& info) { return info.param.name; });

TEST_F(RequestHandlerTest, WrongKeysHoldLaterLoginsFromTheSameAddressOnly)
{
    Session guesser(m_handler, "192.0.2.66");
    guesser.greet();
    guesser.open(locks::Model::Classic);
    // The first wrong key is answered at once; its effect shows in the next login from this
    // address.
    EXPECT_EQ(guesser.sendProofs("0000").reply.value()["code"], "wrongKey");

    const Response held = guesser.sendProofs(store::defaults::classicReadWriteKey);
    // A held login has a positive hold and no reply, not even a hint whether the key was right.
    // The answer comes from resume, which the server calls when the time is up and the test calls
    // directly.
    EXPECT_GT(held.hold, Clock::duration::zero());
    EXPECT_FALSE(held.reply);
    EXPECT_EQ(m_handler.resume(guesser.state(), Clock::now()).reply.value()["type"], "loggedIn");

    Session other(m_handler, "192.0.2.67");
    other.greet();
    other.open(locks::Model::Classic);
    const Response notHeld = other.sendProofs(store::defaults::classicReadKey);
    EXPECT_EQ(notHeld.hold, Clock::duration::zero());
    EXPECT_EQ(notHeld.reply.value()["type"], "loggedIn");
}

// Logins from one address, one after another or several at once, and what the throttle makes of
// them.
struct LoginAttempt
{
    std::string readWriteKey; // the key proved for the read/write candidate
    std::string readKey;      // and for the read candidate
    std::string outcome;      // the granted role, or "wrongKey"
    bool held;                // held back by the throttle (the first of several at once)
    int together = 1;         // sessions sending the same proofs at once
};

struct ThrottledLoginCase
{
    std::string name;
    std::vector<LoginAttempt> attempts;
    std::uint64_t wrongKeysOnTheLock;
};

class LoginThrottlingTest : public RequestHandlerTest, public testing::WithParamInterface<ThrottledLoginCase>
{
};

TEST_P(LoginThrottlingTest, CountsEveryWrongKeyAndNothingElse)
{
    for (const LoginAttempt& attempt : GetParam().attempts) {
        // All sessions of one attempt send their proofs before any of them is resumed. They are
        // kept alive here because a held login is later resumed through its session's state.
        std::vector<std::unique_ptr<Session>> sessions;
        std::vector<Response> responses;
        for (int i = 0; i < attempt.together; ++i) {
            auto session = std::make_unique<Session>(m_handler, "192.0.2.80");
            session->greet();
            session->open(locks::Model::Classic);
            responses.push_back(session->sendProofs([&attempt](const LoginCandidate& candidate) {
                return candidate.role == locks::KeyRole::ReadWrite ? attempt.readWriteKey : attempt.readKey;
            }));
            sessions.push_back(std::move(session));
        }
        // A hold counts from the moment of its own request, and those moments lie slightly apart.
        // The comparison of neighbouring holds below therefore allows 100 ms less than the full
        // delay.
        EXPECT_EQ(responses.front().hold > Clock::duration::zero(), attempt.held);
        // Each attempt in flight counts as a wrong key: the turns of attempts sent together are
        // spaced as those of attempts sent one after another with wrong keys.
        for (std::size_t i = 1; i < responses.size(); ++i)
            EXPECT_GE(responses[i].hold - responses[i - 1].hold,
                      LoginThrottle::delayAfter(static_cast<unsigned>(i)) - std::chrono::milliseconds(100))
                << "attempt " << i << " of those sent together";
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            // The first of a group may have been answered already while the others wait, so the
            // reply is taken from wherever it is. Resuming is for logins that were held.
            const Message reply = responses[i].reply
                                      ? *responses[i].reply
                                      : m_handler.resume(sessions[i]->state(), Clock::now()).reply.value();
            if (attempt.outcome == "wrongKey")
                EXPECT_EQ(reply["code"], "wrongKey") << reply.dump();
            else
                EXPECT_EQ(reply["role"], attempt.outcome) << reply.dump();
        }
    }
    const auto& wrongKeys = m_handler.loginCounts().wrongKeys;
    // A lock without wrong keys need not have an entry, so a missing one is read as 0.
    const auto counted = wrongKeys.find(classicSlot);
    EXPECT_EQ(counted == wrongKeys.end() ? 0 : counted->second, GetParam().wrongKeysOnTheLock);
}

const std::string guess = "0123456789ABCDEF";

// In the first case a guess for read/write goes with the right read key: the login is granted, the
// guess still counts as 1 and the next login is held. The second case offers the read key for both
// roles and counts 0, since it is a key of the lock. In the last, the read/write login clears the
// address's delay, so the third attempt is not held, while the lock's count stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Attempts, LoginThrottlingTest,
    testing::Values(ThrottledLoginCase{"GuessBesideARightReadProofIsCounted",
                                       {{guess, readKey, "read", false}, {readKey, readKey, "read", true}},
                                       1},
                    ThrottledLoginCase{"ReadKeyLoginsAreNotHeld",
                                       {{readKey, readKey, "read", false},
                                        {readKey, readKey, "read", false},
                                        {readKey, readKey, "read", false}},
                                       0},
                    ThrottledLoginCase{
                        "ParallelBurstIsSpacedAsOneAtATime", {{guess, guess, "wrongKey", false, 5}}, 5},
                    ThrottledLoginCase{"TopRoleKeyAfterATypoForgetsIt",
                                       {{guess, guess, "wrongKey", false},
                                        {readWriteKey, readWriteKey, "readwrite", true},
                                        {readWriteKey, readWriteKey, "readwrite", false}},
                                       1}),
    [](const testing::TestParamInfo<ThrottledLoginCase>& info) { return info.param.name; });

// A console that logged in before presents the token it got, at an address where someone has
// guessed since; then it logs in once more with the same token and the right key.
struct TokenCase
{
    std::string name;
    // The token presented, made from the one the earlier login got; none: no token.
    std::function<std::optional<std::string>(const std::string& earlier)> token;
    std::string readWriteKey; // the key proved for the read/write candidate
    std::string readKey;      // and for the read candidate
    bool held;
    std::string outcome; // the granted role, or "wrongKey"
    bool newToken;       // the reply carries a token for the next login
    bool nextHeld;       // the next login with the same token and the right key is held
    std::uint64_t wrongKeysOnTheLock;
    std::string peer = "192.0.2.90"; // the console's address (the guesser's is 192.0.2.90)
};

class LoginTokenTest : public RequestHandlerTest, public testing::WithParamInterface<TokenCase>
{
};

TEST_P(LoginTokenTest, SparesRightKeysTheirAddresssPaceButNoGuess)
{
    const TokenCase& c = GetParam();
    std::string earlier;
    {
        // The earlier session ends with this block, so its seat is free again and just the token
        // remains, as when a console closes and comes back later.
        Session before(m_handler, "192.0.2.90");
        before.greet();
        before.open(locks::Model::Classic);
        const Message granted = before.login(readWriteKey);
        ASSERT_TRUE(granted.contains("token")) << granted.dump();
        earlier = granted["token"];
    }
    Session guesser(m_handler, "192.0.2.90");
    guesser.greet();
    guesser.open(locks::Model::Classic);
    // Three wrong keys put the address under delay and start the lock's count at 3. Later guesses
    // are held, but login resumes them at once, so the loop does not wait.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(guesser.login(guess)["code"], "wrongKey");

    Session console(m_handler, c.peer);
    console.greet();
    console.open(locks::Model::Classic);
    const std::optional<std::string> token = c.token(earlier);
    console.presentToken(token);
    const Response response = console.sendProofs([&c](const LoginCandidate& candidate) {
        return candidate.role == locks::KeyRole::ReadWrite ? c.readWriteKey : c.readKey;
    });
    EXPECT_EQ(response.hold > Clock::duration::zero(), c.held);
    const Message reply =
        response.reply ? *response.reply : m_handler.resume(console.state(), Clock::now()).reply.value();
    if (c.outcome == "wrongKey")
        EXPECT_EQ(reply["code"], "wrongKey") << reply.dump();
    else
        EXPECT_EQ(reply["role"], c.outcome) << reply.dump();
    EXPECT_EQ(reply.contains("token"), c.newToken) << reply.dump();

    // The session still presents the token set above and now proves the right key. Whether it is
    // held shows if the first login spent the token or left the address under delay.
    const Response next = console.sendProofs(readWriteKey);
    EXPECT_EQ(next.hold > Clock::duration::zero(), c.nextHeld);
    const Message nextReply =
        next.reply ? *next.reply : m_handler.resume(console.state(), Clock::now()).reply.value();
    EXPECT_EQ(nextReply["role"], "readwrite") << nextReply.dump();
    // The guesser accounts for 3, and a guess by the console itself makes it 4. The right key in
    // the second login must add nothing.
    EXPECT_EQ(m_handler.loginCounts().wrongKeys.at(classicSlot), c.wrongKeysOnTheLock);
}

std::string changedToken(const std::string& token, std::size_t byte)
{
    // Decodes the token, flips the lowest bit of one byte and encodes it again. The result has the
    // same length and is still valid base64, so it can be refused only for its contents; at()
    // throws if the token is shorter than expected.
    std::vector<std::uint8_t> bytes = binaryField(Message{{"token", token}}, "token");
    bytes.at(byte) ^= 0x01;
    return toBase64(bytes);
}

const auto asGiven = [](const std::string& earlier) { return std::optional(earlier); };

// With the token and a right key the console is not held and earns a new token. With a guess it is
// answered at once too, but the count rises from 3 to 4, no new token comes and the next login is
// held: a token buys one quick guess at most. A missing and a changed token are treated alike, and
// the console waits its turn.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LoginTokenTest,
    testing::Values(
        TokenCase{"RightKeyWithItsTokenIsNotHeld", asGiven, readWriteKey, readWriteKey, false, "readwrite",
                  true, false, 3},
        TokenCase{"TokenIsNotBoundToTheAddress", asGiven, readWriteKey, readWriteKey, false, "readwrite",
                  true, false, 3, "192.0.2.91"},
        TokenCase{"TypoWithItsTokenIsAnsweredAtOnceAndSpendsIt", asGiven, guess, guess, false, "wrongKey",
                  false, true, 4},
        TokenCase{"GuessBesideARightReadProofSpendsTheTokenAndEarnsNone", asGiven, guess, readKey, false,
                  "read", false, true, 4},
        TokenCase{"NoTokenWaitsItsTurn", [](const std::string&) { return std::optional<std::string>(); },
                  readWriteKey, readWriteKey, true, "readwrite", true, false, 3},
        TokenCase{"ChangedTokenWaitsItsTurn",
                  [](const std::string& earlier) { return std::optional(changedToken(earlier, 20)); },
                  readWriteKey, readWriteKey, true, "readwrite", true, false, 3}),
    [](const testing::TestParamInfo<TokenCase>& info) { return info.param.name; });

// A right-key login without a token from an address where someone guessed four times (its next
// turn about 2 s away), or from a clean one, on a connection whose login deadline is near or not.
struct DeadlineCase
{
    std::string name;
    bool guessed;
    std::optional<std::chrono::milliseconds> deadlineIn; // none: no login deadline
    std::string answer;                                  // "held", "tryLater" or "loggedIn" at once
};

class HeldLoginDeadlineTest : public RequestHandlerTest, public testing::WithParamInterface<DeadlineCase>
{
};

TEST_P(HeldLoginDeadlineTest, IsAnsweredBeforeTheLoginDeadline)
{
    const DeadlineCase& c = GetParam();
    // The guesser shares the console's address, so its four wrong keys delay the console too.
    // Without it the address is clean and a right key need not wait.
    if (c.guessed) {
        Session guesser(m_handler, "192.0.2.95");
        guesser.greet();
        guesser.open(locks::Model::Classic);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(guesser.login(guess)["code"], "wrongKey");
    }
    Session console(m_handler, "192.0.2.95");
    console.greet();
    console.open(locks::Model::Classic);
    // Set just before the proofs are sent, so that hardly any of the given time is used up by
    // greeting and opening.
    if (c.deadlineIn)
        console.state().loginDeadline = Clock::now() + *c.deadlineIn;
    const Response response = console.sendProofs(readWriteKey);
    if (c.answer == "held") {
        EXPECT_GT(response.hold, Clock::duration::zero());
        // The hold is also bounded from above, so a client is not kept waiting for longer than
        // longestLoginHold.
        EXPECT_LE(response.hold, longestLoginHold);
        EXPECT_EQ(m_handler.resume(console.state(), Clock::now()).reply.value()["type"], "loggedIn");
        return;
    }
    // Neither remaining answer is a hold. A login whose turn would come too late is told tryLater
    // at once, with a time to wait, instead of being held until the deadline cuts it off.
    EXPECT_EQ(response.hold, Clock::duration::zero());
    const Message reply = response.reply.value();
    if (c.answer == "tryLater") {
        EXPECT_EQ(reply["code"], "tryLater") << reply.dump();
        EXPECT_GT(reply["retryAfter"].get<std::int64_t>(), 0) << reply.dump();
        // The key was not judged, so the client needs a new challenge for its next try, and the
        // count stays at the guesser's four.
        EXPECT_FALSE(console.state().challenge) << "the challenge is used up";
        EXPECT_EQ(m_handler.loginCounts().wrongKeys.at(classicSlot), 4u)
            << "the deferred proof counts as nothing";
    } else {
        EXPECT_EQ(reply["type"], "loggedIn") << reply.dump();
    }
}

// After four guesses the turn is about 2 s away. A deadline 15 s off leaves room to hold the
// login, one 2 s off does not and gives tryLater. The clean address has only 500 ms but no turn to
// wait for, so its login is judged at once.
INSTANTIATE_TEST_SUITE_P(Deadlines, HeldLoginDeadlineTest,
                         testing::Values(DeadlineCase{"HeldWithoutADeadline", true, std::nullopt, "held"},
                                         DeadlineCase{"HeldWellBeforeTheDeadline", true,
                                                      std::chrono::milliseconds(15'000), "held"},
                                         DeadlineCase{"DeferredWhenTheTurnComesTooNearTheDeadline", true,
                                                      std::chrono::milliseconds(2'000), "tryLater"},
                                         DeadlineCase{"CleanAddressJustBeforeTheDeadlineIsJudged", false,
                                                      std::chrono::milliseconds(500), "loggedIn"}),
                         [](const testing::TestParamInfo<DeadlineCase>& info) { return info.param.name; });

} // namespace
} // namespace yelk::server
