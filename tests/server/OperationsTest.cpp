// The operator's side of a running yelk-lockserver, on loopback: the sessions view, releasing
// seats, the idle timeout, access rules, the admin channel's permissions and the metrics.
#include "netclient/LockClient.h"
#include "protocol/Request.h"
#include "server/tools/CommandLine.h"
#include "server/tools/OperatorCommands.h"

#include "NamedCase.h"
#include "RawHttp.h"
#include "RawPeer.h"
#include "ServedLockTest.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace yelk::test {
namespace {

using yelk::test::PrintTo;

using namespace std::chrono_literals;
using netclient::Failure;
using netclient::LockClient;
using netclient::NetError;

class OperationsTest : public ServedLockTest
{
protected:
    // Asks through the operator's command, not through the test's own clients, and parses its JSON
    // output; a failed command shows its error text first.
    protocol::Message sessions()
    {
        const CommandResult result = command({"sessions", "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        return protocol::Message::parse(result.out);
    }
};

std::string hostName()
{
    // The zeroed buffer and the size one byte short keep the name terminated even if it is cut
    // off.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(OperationsTest, SessionsViewShowsAConsolesSessionAndItsSeat)
{
    setSeats(3);
    const auto console = seated();
    // Connects but never logs in, so it must appear as a session without a lock and leave the
    // seats in use at 1.
    LockClient connectedOnly;
    connectedOnly.connect(server().address());

    const protocol::Message report = sessions();
    const protocol::Message& lock = report["locks"][0];
    EXPECT_EQ(lock["lock"], classicSlot);
    EXPECT_EQ(lock["seats"], 3);
    EXPECT_EQ(lock["inUse"], 1);
    ASSERT_EQ(report["sessions"].size(), 2U) << report.dump();
    // The console connected first and is expected first in the report.
    const protocol::Message& session = report["sessions"][0];
    EXPECT_EQ(session["lock"], classicSlot);
    EXPECT_EQ(session["role"], "readwrite");
    EXPECT_EQ(session["peer"], "127.0.0.1");
    EXPECT_EQ(session["host"], hostName());
    // The client runs inside the test, so the process name it reports is that of the test program.
    EXPECT_EQ(session["process"], program_invocation_short_name);
    EXPECT_TRUE(session["loggedInAt"].is_string());
    EXPECT_TRUE(session["lastActivityAt"].is_string());
    EXPECT_TRUE(report["sessions"][1]["lock"].is_null()) << "a connection without a login holds no seat";

    const CommandResult table = command({"sessions"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("1 of 3"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("readwrite  127.0.0.1"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("not logged in"), std::string::npos) << table.out;
}

// Passes if a read fails because the exchange broke or because there is no seat for the client; a
// read that works, or another kind of failure, fails the test.
void expectSessionEnded(LockClient& client)
{
    try {
        client.read();
        FAIL() << "the released client still reads";
    } catch (const NetError& error) {
        EXPECT_TRUE(error.failure() == Failure::Exchange || error.failure() == Failure::NoSeat)
            << static_cast<int>(error.failure()) << ": " << error.what();
    }
}

TEST_F(OperationsTest, ReleaseFreesTheSeatForAWaitingClient)
{
    setSeats(1);
    const auto stuck = seated();
    LockClient waiting;
    waiting.connect(server().address());
    waiting.open(locks::Model::Classic);
    try {
        waiting.login(readWriteKey);
        FAIL() << "seated beyond the lock's seats";
    } catch (const NetError& error) {
        ASSERT_EQ(error.failure(), Failure::NoSeat) << error.what();
    }

    const auto stuckId = sessions()["sessions"][0]["session"].get<std::uint64_t>();
    const CommandResult release = command({"release", "--session", std::to_string(stuckId)});
    ASSERT_EQ(release.status, 0) << release.err;
    EXPECT_NE(release.out.find("seat on lock 1 is free"), std::string::npos) << release.out;

    EXPECT_NO_THROW(waiting.login(readWriteKey)); // at once: the seat was free before the command returned
    expectSessionEnded(*stuck);
    EXPECT_TRUE(server().waitForLog(std::regex(R"(seat on lock 1 freed \(released by the operator\))")))
        << server().log();

    // With a block, the client cannot simply take its seat back.
    const CommandResult block = command({"release", "--lock", "1", "--block", "10m"});
    ASSERT_EQ(block.status, 0) << block.err;
    EXPECT_NE(block.out.find("127.0.0.1 may not connect until"), std::string::npos) << block.out;
    expectSessionEnded(waiting);
    try {
        LockClient returning;
        returning.connect(server().address());
        FAIL() << "a blocked address connected";
    } catch (const NetError& error) {
        EXPECT_EQ(error.failure(), Failure::Unreachable) << error.what();
        EXPECT_NE(std::string(error.what()).find("blocked"), std::string::npos) << error.what();
    }
}

TEST_F(OperationsTest, ReleaseOfAnUnknownSessionFails)
{
    const CommandResult release = command({"release", "--session", "999"});
    EXPECT_EQ(release.status, 1);
    EXPECT_NE(release.err.find("no session 999"), std::string::npos) << release.err;
}

TEST_F(OperationsTest, IdleTimeoutFreesASilentSeatAndKeepsAnActiveOne)
{
    setSeats(2);
    startServer({"--idle-timeout", "1s"});
    const auto silent = seated();
    const auto active = seated();
    // The active client keeps pinging until the server has ended the silent one.
    bool ended = false;
    // A ping every 100 ms is well inside the timeout of one second, and 100 rounds allow about ten
    // seconds for the silent session to be ended.
    for (int round = 0; round < 100 && !ended; ++round) {
        active->ping();
        std::this_thread::sleep_for(100ms);
        ended = server().log().find("ending: idle for 1 s") != std::string::npos;
    }
    ASSERT_TRUE(ended) << server().log();
    // The silent client's seat is free and the active one still has its own.
    EXPECT_EQ(active->read().onLineUsers, 1);
    expectSessionEnded(*silent);
    const std::string log = server().log();
    // The text was found above, so equal first and last positions mean that it occurs exactly
    // once.
    EXPECT_EQ(log.find("ending: idle"), log.rfind("ending: idle")) << "the active session was ended too";
}

// A client that keeps requests queued never leaves its connection waiting for the next one: here
// each TLS record holds a run of pings, and the next record is sent while the server still answers
// the one before. Its requests must move the idle deadline on all the same.
TEST_F(OperationsTest, AClientThatKeepsRequestsQueuedIsNotTakenForIdle)
{
    startServer({"--idle-timeout", "1s"});
    RawPeer client(server().port());
    const auto granted = client.login(readWriteKey);
    ASSERT_TRUE(granted && protocol::messageTypeOf(*granted) == "loggedIn") << server().log();
    constexpr int pingsPerRecord = 200;
    std::string record;
    for (int ping = 0; ping < pingsPerRecord; ++ping)
        record += protocol::encodeFrame(R"({"type":"ping"})");
    client.sendBytes(record);
    client.sendBytes(record);
    const auto until = std::chrono::steady_clock::now() + 2500ms; // more than twice the timeout
    while (std::chrono::steady_clock::now() < until) {
        for (int ping = 0; ping < pingsPerRecord; ++ping) {
            const auto reply = client.receive();
            ASSERT_TRUE(reply) << server().log();
            ASSERT_EQ(protocol::messageTypeOf(*reply), "pong") << reply->dump() << "\n" << server().log();
        }
        client.sendBytes(record);
    }
    EXPECT_EQ(server().log().find("ending: idle"), std::string::npos) << server().log();
}

struct RefusalCase
{
    std::string name;
    std::vector<std::string> options;
    // A piece of a regular expression, joined to a longer one in the test; literal dots and
    // parentheses have to be escaped.
    std::string logged;
};

class AccessRefusalTest : public OperationsTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(AccessRefusalTest, RefusesBeforeLoginAndLogsTheAddress)
{
    startServer(GetParam().options);
    LockClient client;
    try {
        client.connect(server().address());
        FAIL() << "a refused address connected";
    } catch (const NetError& error) {
        // The refusal arrives while connecting, and the client reports it as an unreachable server
        // with the server's own words in the text.
        EXPECT_EQ(error.failure(), Failure::Unreachable) << error.what();
        EXPECT_NE(std::string(error.what()).find("does not serve the address 127.0.0.1"), std::string::npos)
            << error.what();
    }
    // The log is written by another process and may lag behind the client's error, so this waits
    // for the line.
    EXPECT_TRUE(server().waitForLog(std::regex("refused 127\\.0\\.0\\.1: " + GetParam().logged)))
        << server().log();
    EXPECT_EQ(server().log().find("logged in"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AccessRefusalTest,
    testing::Values(
        RefusalCase{
            "DenyList", {"--deny", "127.0.0.0/8"}, "the address is on the deny list \\(127\\.0\\.0\\.0/8\\)"},
        RefusalCase{"AllowList", {"--allow", "192.0.2.0/24,::1"}, "the address is not on the allow list"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// What a process of the user nobody got from the admin socket: the connect error, or the reply.
struct Attempt
{
    // 0 if the child connected and finished. Otherwise its exit status, which is the errno of a
    // failed connect or 254 or 255 for a failure in another step, or -1 if there was no pipe or
    // the child did not exit normally.
    int connectError = 0;
    std::string reply;
};

// Forks a child that gives up its privileges, sends one request to the admin socket and copies the
// reply into a pipe. The parent collects the reply from the pipe and the connect error from the
// exit status. It needs root, since only then can the child change its user.
Attempt callAsNobody(const std::filesystem::path& socketPath)
{
    constexpr uid_t nobody = 65534;
    const std::string path = socketPath.string();
    // Both strings are built before the fork, because allocating memory in the child could wait
    // for ever on a lock held by a thread that does not exist there.
    const std::string request = "{\"type\":\"sessions\"}\n";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {-1, {}};
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here: the test process has other threads.
        close(pipeEnds[0]);
        // The user id has to go last: once it is given up, the process may no longer change its
        // groups, and it would keep those of root.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(255);
        const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating zero.
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(errno);
        // With MSG_NOSIGNAL a server that has already hung up causes an error here and not a
        // SIGPIPE that would kill the child.
        if (send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            _exit(254);
        char buffer[4096];
        ssize_t size = 0;
        // Ends when the server closes the connection, since read then returns 0.
        while ((size = read(socketFd, buffer, sizeof buffer)) > 0)
            if (write(pipeEnds[1], buffer, static_cast<std::size_t>(size)) < 0)
                _exit(254);
        // Leaves at once, without running exit handlers or flushing output buffers inherited from
        // the test process.
        _exit(0);
    }
    // While the parent kept its own write end open, its read loop below would never see the end of
    // the pipe.
    close(pipeEnds[1]);
    Attempt attempt;
    char buffer[4096];
    ssize_t size = 0;
    // Reads before waiting for the child: a reply larger than the pipe holds would block the
    // child, and the parent would wait for it in vain.
    while ((size = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        attempt.reply.append(buffer, static_cast<std::size_t>(size));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    attempt.connectError = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return attempt;
}

TEST_F(OperationsTest, AdminChannelRefusesOtherUsers)
{
    const auto socketPath = server().adminSocket();
    struct stat status
    {
    };
    ASSERT_EQ(stat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600U) << "the admin socket is open to other users";
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";

    // The file permissions keep another user out.
    std::filesystem::permissions(m_temp.folder(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_exec);
    // The folder was just opened for passing through, so the error comes from the mode of the
    // socket itself and not from the path to it.
    EXPECT_EQ(callAsNobody(socketPath).connectError, EACCES);

    // And should they be loosened, the server still refuses the caller.
    std::filesystem::permissions(socketPath, std::filesystem::perms::all);
    // The connection now succeeds, so the refusal has to come from the server, which goes by the
    // caller's user id.
    const Attempt loosened = callAsNobody(socketPath);
    ASSERT_EQ(loosened.connectError, 0);
    const auto reply = protocol::Message::parse(loosened.reply, nullptr, false);
    EXPECT_EQ(reply.value("code", ""), "forbidden") << loosened.reply;
    EXPECT_TRUE(server().waitForLog(std::regex("refused a caller with user id 65534"))) << server().log();
}

TEST_F(OperationsTest, MetricsCountSeatsLoginsAndRefusals)
{
    // Port 0 lets the system pick a free port; the number is then read from the log line through
    // the group in the pattern.
    startServer({"--metrics-port", "0"});
    const auto port = server().waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    ASSERT_TRUE(port) << server().log();
    const auto console = seated();
    console->write(locks::Cell::Counter, 5);
    // Connected with a failed login, this client adds one to the sessions, the wrong keys and the
    // errors but not to the seats in use: two sessions, one seat.
    LockClient guesser;
    guesser.connect(server().address());
    guesser.open(locks::Model::Classic);
    EXPECT_THROW(guesser.login("0123456789ABCDEF"), NetError);

    const std::string metrics = httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/metrics");
    EXPECT_TRUE(metrics.starts_with("HTTP/1.1 200 OK\r\n")) << metrics;
    // Each entry must match a whole line, so a count of 2 is not found in 20. The test never sets
    // the number of seats, so 5 is what the lock came with.
    for (const std::string line :
         {"# TYPE yelk_lockserver_seats_in_use gauge", "yelk_lockserver_seats_in_use{lock=\"1\"} 1",
          "yelk_lockserver_seats{lock=\"1\"} 5", "yelk_lockserver_sessions 2",
          "yelk_lockserver_logins_total{result=\"ok\"} 1",
          "yelk_lockserver_logins_total{result=\"wrong_key\"} 1", "yelk_lockserver_writes_total 1",
          "yelk_lockserver_errors_total{code=\"wrongKey\"} 1"})
        EXPECT_NE(metrics.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << metrics;
    EXPECT_TRUE(httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/").starts_with("HTTP/1.1 404"));
}

// One request type's series of the request-time histogram, as the metrics page shows them.
struct RequestTimes
{
    std::vector<std::pair<std::string, std::uint64_t>> buckets; // each bound and its count, in page order
    // The sum and count stay empty if the page lacks them, which differs from a series shown as
    // zero.
    std::optional<double> sum;
    std::optional<std::uint64_t> count;
};

// Collects the histogram lines by request type. The map orders the types by name, so they can be
// compared with another sorted map whatever order the page has.
std::map<std::string, RequestTimes> requestTimes(const std::string& metrics)
{
    // The groups are the kind of series, the type, the bound and the value; the bound is optional
    // because sum and count lines have none. The newline that ends a line is left for the next
    // match.
    static const std::regex series(
        R"re(\nyelk_lockserver_request_duration_seconds_(bucket|sum|count)\{type="([^"]*)"(?:,le="([^"]*)")?\} (\S+))re");
    std::map<std::string, RequestTimes> byType;
    for (auto match = std::sregex_iterator(metrics.begin(), metrics.end(), series);
         match != std::sregex_iterator(); ++match) {
        // Creates the entry at the first line of a type; later lines of that type add to it.
        RequestTimes& times = byType[(*match)[2]];
        const std::string value = (*match)[4];
        if ((*match)[1] == "bucket")
            times.buckets.emplace_back((*match)[3], std::stoull(value));
        else if ((*match)[1] == "sum")
            times.sum = std::stod(value);
        else
            times.count = std::stoull(value);
    }
    return byType;
}

TEST_F(OperationsTest, MetricsTimeRequestsByType)
{
    startServer({"--metrics-port", "0"});
    const auto port = server().waitForLog(std::regex("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    ASSERT_TRUE(port) << server().log();
    const auto console = seated(); // hello, open, login and proof
    constexpr std::uint64_t reads = 5;
    for (std::uint64_t read = 0; read < reads; ++read)
        console->read();
    console->write(locks::Cell::Counter, 7);
    console->ping();
    // A raw connection can send what LockClient would not: a type that does not exist and a frame
    // that holds no message.
    RawPeer stranger(server().port());
    stranger.send(protocol::Hello{}.toMessage());
    // The answer to each message is awaited before the next step, so all have been handled when
    // the metrics are fetched.
    ASSERT_TRUE(stranger.receive());
    stranger.send({{"type", "frobnicate"}});
    const auto unknown = stranger.receive();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->value("code", ""), "unknownMessage");
    // The length is correct and only the content is bad, so this counts as a request that came in,
    // under the label other.
    stranger.sendBytes(protocol::encodeFrame("not a message"));
    const auto malformed = stranger.receive();
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->value("code", ""), "malformed");

    const std::string metrics = httpGet(static_cast<std::uint16_t>(std::stoi(*port)), "/metrics");
    EXPECT_NE(metrics.find("\n# TYPE yelk_lockserver_request_duration_seconds histogram\n"),
              std::string::npos)
        << metrics;
    // Every request type, each shown from the start, and one label for whatever else came.
    const std::map<std::string, std::uint64_t> expected{{"hello", 2}, {"open", 1},     {"login", 1},
                                                        {"proof", 1}, {"read", reads}, {"write", 1},
                                                        {"ping", 1},  {"bye", 0},      {"other", 2}};
    const auto byType = requestTimes(metrics);
    std::vector<std::string> types;
    for (const auto& [type, times] : byType)
        types.push_back(type);
    std::vector<std::string> expectedTypes;
    for (const auto& [type, count] : expected)
        expectedTypes.push_back(type);
    // Stops here on a mismatch, because the lookups by type below rely on both sets being equal.
    ASSERT_EQ(types, expectedTypes) << metrics;

    // The labels are compared as text and the values are used to work out limits for the sum.
    const std::vector<std::pair<std::string, double>> bounds{
        {"0.0001", 0.0001}, {"0.00025", 0.00025}, {"0.0005", 0.0005}, {"0.001", 0.001}, {"0.0025", 0.0025},
        {"0.005", 0.005},   {"0.01", 0.01},       {"0.025", 0.025},   {"0.05", 0.05}};
    for (const auto& [type, times] : byType) {
        SCOPED_TRACE(type);
        // One more than the finite bounds, for +Inf.
        ASSERT_EQ(times.buckets.size(), bounds.size() + 1) << metrics;
        ASSERT_TRUE(times.count && times.sum) << metrics;
        EXPECT_EQ(*times.count, expected.at(type));
        EXPECT_EQ(times.buckets.back().first, "+Inf");
        EXPECT_EQ(times.buckets.back().second, *times.count);
        // Cumulative: each bucket holds the one below it. The sum lies within what the buckets allow,
        // which catches a sum or a bucket in another unit than seconds.
        std::uint64_t below = 0;
        // Lower and upper limits for the sum, from the two bounds of the bucket each request fell
        // in. With 2 requests up to 0.0001 and 3 up to 0.00025, two lie between 0 and 0.0001 and
        // one between 0.0001 and 0.00025, so the sum is between 0.0001 and 0.00045.
        double least = 0;
        double most = 0;
        for (std::size_t bucket = 0; bucket < bounds.size(); ++bucket) {
            EXPECT_EQ(times.buckets[bucket].first, bounds[bucket].first);
            EXPECT_GE(times.buckets[bucket].second, below) << "at le=" << bounds[bucket].first;
            // Subtracting the previous bucket turns the cumulative count into the requests of this
            // bucket alone.
            const auto within = static_cast<double>(times.buckets[bucket].second - below);
            least += within * (bucket == 0 ? 0 : bounds[bucket - 1].second);
            most += within * bounds[bucket].second;
            below = times.buckets[bucket].second;
        }
        EXPECT_GE(*times.sum, least);
        // When the last finite bucket holds all requests, the sum has an upper limit, with a
        // little room for rounding. Slower requests have none, but each adds at least 0.05 to the
        // lower one.
        if (below == *times.count)
            EXPECT_LE(*times.sum, most + 1e-9);
        else
            EXPECT_GE(*times.sum, least + static_cast<double>(*times.count - below) * bounds.back().second);
    }
    // Five reads take some time, so a sum of zero would mean that nothing was measured.
    EXPECT_GT(*byType.at("read").sum, 0);
}

TEST_F(OperationsTest, WebUrlOfAServerWithoutStatusPageSaysHowToServeOne)
{
    const CommandResult link = command({"web-url"});
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(link.out, "");
    EXPECT_NE(link.err.find("serves no status page: start it with --web-port PORT"), std::string::npos)
        << link.err;
}

// Walks through what a browser does: follow the link from the command, keep the session cookie,
// load the page, and post its form with the token found in it.
TEST_F(OperationsTest, WebUrlLetsABrowserReleaseASeatAsTheOperatorWeb)
{
    startServer({"--web-port", "0"});
    const auto port = server().waitForLog(std::regex("status page on http://127\\.0\\.0\\.1:(\\d+)/"));
    ASSERT_TRUE(port) << server().log();
    const auto webPort = static_cast<std::uint16_t>(std::stoi(*port));
    const std::string origin = "http://127.0.0.1:" + *port;
    const std::string host = "Host: 127.0.0.1:" + *port + "\r\n";
    const auto console = seated();

    const CommandResult link = command({"web-url"});
    ASSERT_EQ(link.status, 0) << link.err;
    ASSERT_TRUE(link.out.starts_with(origin + "/login?token=") && link.out.ends_with("\n")) << link.out;
    // Cuts off the origin at the front and the newline at the end, leaving the path and query for
    // the request line.
    const std::string target = link.out.substr(origin.size(), link.out.size() - origin.size() - 1);
    const std::string login = httpExchange(webPort, "GET " + target + " HTTP/1.0\r\n" + host + "\r\n");
    // The login link answers with a redirect, and the cookie comes in that same reply.
    ASSERT_EQ(httpStatus(login), 303) << login;
    const std::string setCookie = httpHeader(login, "Set-Cookie");
    // A browser returns only the name and value of a cookie, so the attributes from the first
    // semicolon on are dropped.
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
    const std::string page = httpExchange(webPort, "GET / HTTP/1.0\r\n" + host + cookie + "\r\n");
    ASSERT_EQ(httpStatus(page), 200) << page;
    // The page names the console's host, so it shows the session that is about to be released.
    EXPECT_NE(page.find("<td>" + hostName() + "</td>"), std::string::npos) << page;
    const std::string field = R"(name="formToken" value=")";
    const auto tokenAt = page.find(field) + field.size();
    // The token runs from the end of the field text to the next quote.
    const std::string formToken = page.substr(tokenAt, page.find('"', tokenAt) - tokenAt);

    // Built before the request because Content-Length needs its size.
    const std::string form = "formToken=" + formToken + "&lock=1&blockMinutes=";
    // The post carries the cookie, an Origin equal to the page's own and the form token, as a
    // browser on that page would send them.
    const std::string released =
        httpExchange(webPort, "POST /release HTTP/1.0\r\n" + host + cookie + "Origin: " + origin +
                                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                  std::to_string(form.size()) + "\r\n\r\n" + form);
    ASSERT_EQ(httpStatus(released), 303) << released;
    expectSessionEnded(*console);
    EXPECT_TRUE(server().waitForLog(std::regex("web: the operator releases session \\d+ of 127\\.0\\.0\\.1")))
        << server().log();
    const std::string cookieValue = setCookie.substr(setCookie.find('=') + 1, 43);
    // The link's token, the form token and the cookie each give access or help to, so none may
    // appear in the log.
    for (const std::string& secret : {target.substr(target.find('=') + 1), formToken, cookieValue})
        EXPECT_EQ(server().log().find(secret), std::string::npos) << "logged a secret: " << secret;
}

} // namespace
} // namespace yelk::test
