// The operator's status page over HTTP on loopback: the real endpoint and console over a real
// operator handler, lock store, seat table and access rules, with the server's sessions as plain
// records and a clock the test moves.
#include "server/operator/AdminChannel.h"
#include "server/operator/SessionsView.h"
#include "server/web/MetricsEndpoint.h"
#include "server/web/StatusPage.h"
#include "server/web/WebEndpoint.h"

#include "NamedCase.h"
#include "RawHttp.h"
#include "TempStore.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <functional>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace yelk::test {
namespace {

using namespace std::chrono_literals;
using server::OperatorHandler;
using server::SessionState;
using yelk::test::PrintTo;

// Tests run HTTP requests through real loopback sockets against a scene object that owns the
// server side and its event loop, running on a thread of its own. The test thread builds a scene,
// obtains a login link, trades it for a cookie and form token, then sends requests and checks the
// answer's text. State the server thread also touches is read by posting work to that thread,
// while the clock offset is atomic because the test thread moves it. Later parts check the key
// notes from a hand-written report without a server, and use byte-by-byte clients to check
// deadlines and responsiveness on the status page and the metrics.
const std::string hostileHost = "<script>alert('host')</script>";
// The leading quote and bracket would end an attribute and its tag if the page put this text into
// one unescaped; the host's text tries a plain element instead.
const std::string hostileProcess = "\"><img src=x onerror=alert(1)>";

// What a browser holds after following a login link.
struct Browser
{
    std::string cookie;    // "name=value", as a Cookie header sends it
    std::string formToken; // from the page's release forms
};

// One server with its status page: lock 1 (2 seats) with session 7 seated from 192.0.2.14, whose
// client calls its host and process hostile names; session 8 connected without a login.
class StatusPageScene
{
public:
    // The lock, the seat and both session records are filled in before the server thread exists,
    // so they need no hand-over. startPage also runs first, so m_port is already set when a test
    // makes its first request.
    StatusPageScene()
    {
        locks::Lock lock;
        lock.model = locks::Model::Classic;
        lock.serialNumber = "YS-100001";
        // This is the limit behind the "1 of 2" that the tests look for; ntUserMax does not appear
        // in that text.
        lock.ntUser = 2;
        lock.ntUserMax = 10;
        m_store.addLock(lock, {});
        // The seat table and the session records are separate, so the seat taken here has to agree
        // with the grant and peer of session 7 below. With a different lock or address, a release
        // would not match the seat.
        m_seats.take(1, 2, "192.0.2.14");
        m_states[0].id = 7;
        m_states[0].peer = "192.0.2.14";
        m_states[0].host = hostileHost;
        m_states[0].process = hostileProcess;
        m_states[0].connectedAt = std::chrono::system_clock::now();
        // The grant is what makes session 7 a seated one, here on lock 1. Session 8 is left with
        // its default grant and so counts as connected only.
        m_states[0].grant = {1, locks::KeyRole::ReadWrite, std::chrono::system_clock::now()};
        m_states[1].id = 8;
        m_states[1].peer = "192.0.2.20";
        m_states[1].connectedAt = std::chrono::system_clock::now();
        startPage(0);
        m_io = std::thread([this] { m_context.run(); });
    }
    // The order matters: the endpoint stops first, then the work guard goes so that run() can
    // return once its handlers are done, and only then does join() wait. Joining with the guard
    // still held would hang, and destroying a thread that is still joinable would end the program.
    ~StatusPageScene()
    {
        m_web->stop();
        m_work.reset();
        m_io.join();
    }
    // The callbacks and the server thread hold this scene's address, so a copy would leave them
    // pointing at the first object.
    StatusPageScene(const StatusPageScene&) = delete;
    StatusPageScene& operator=(const StatusPageScene&) = delete;

    std::uint16_t port() const { return m_port; }

    // A fresh login link's token, as the operator's command asks the server for it.
    std::string loginToken()
    {
        // The request goes through adminReply on the server thread, because the handler and the
        // endpoint that makes the link are used there as well.
        const auto reply = onServerThread([this] { return server::adminReply(m_operator, R"({"type":"webLink"})", now()); });
        const std::string url = reply.at("url").get<std::string>();
        const std::string prefix = "http://127.0.0.1:" + std::to_string(m_port) + "/login?token=";
        // The check is not fatal, so a wrong address is reported with its text and the substr
        // below still runs. The prefix contains the scene's own port, so a link to another port
        // fails here.
        EXPECT_TRUE(url.starts_with(prefix)) << url;
        return url.substr(prefix.size());
    }
    // Each line in headers must bring its own CRLF, since the blank line that ends the header
    // block is added directly after them.
    std::string get(const std::string& target, const std::string& headers = "")
    {
        return httpExchange(m_port, "GET " + target + " HTTP/1.1\r\n" + hostHeader() + headers + "\r\n");
    }
    std::string post(const std::string& target, const std::string& form, const std::string& headers)
    {
        // Content-Length is the form's size in bytes, and the form follows the blank line
        // unchanged. Values are not percent-encoded here, so callers pass only text that needs no
        // encoding.
        return httpExchange(m_port,
                            "POST " + target + " HTTP/1.1\r\n" + hostHeader() + headers +
                                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form);
    }
    // Follows a fresh login link and reads the page, as a browser does.
    Browser logIn()
    {
        // Every call uses up a new link, so calling this twice in one scene gives two separate
        // logins.
        const std::string answer = get("/login?token=" + loginToken());
        const std::string cookie = httpHeader(answer, "Set-Cookie");
        // A Cookie header takes only the name and value, so the attributes are cut off at the
        // first semicolon: "n=v; HttpOnly; Path=/" becomes "n=v". Without a semicolon, find gives
        // npos and the whole text stays.
        Browser browser{cookie.substr(0, cookie.find(';')), {}};
        const std::string page = get("/", cookieHeader(browser));
        std::smatch token;
        // The raw string has its own delimiter because the pattern itself contains a parenthesis
        // followed by a quote, which would end a plain raw string early.
        const std::regex tokenField(R"re(name="formToken" value="([^"]+)")re");
        if (std::regex_search(page, token, tokenField))
            browser.formToken = token[1];
        // A page without the field fails the test here, rather than leaving a later release to be
        // refused for an empty token and look like a correct refusal.
        EXPECT_FALSE(browser.formToken.empty()) << page;
        return browser;
    }
    static std::string cookieHeader(const Browser& browser) { return "Cookie: " + browser.cookie + "\r\n"; }
    std::string sameOrigin() const { return "Origin: http://127.0.0.1:" + std::to_string(m_port) + "\r\n"; }
    // As a browser names the page it loaded from http://127.0.0.1:PORT/.
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }

    // Moves both clocks that now() gives, without waiting. Minutes convert to seconds implicitly,
    // so advance(15min) adds 900.
    void advance(std::chrono::seconds time) { m_elapsed += time.count(); }
    // A new server process on the same port: whatever it held in memory is gone.
    void restart()
    {
        // The old endpoint stops on the thread that runs its handlers and is destroyed only
        // afterwards. The lambda returns a value because onServerThread passes on the result of
        // its work.
        onServerThread([this] {
            m_web->stop();
            return true;
        });
        m_web.reset();
        // The port is kept because it is part of the cookie's name: an old cookie still has the
        // right name after the restart, and only its value can be the reason for a refusal.
        startPage(m_port);
    }
    std::vector<std::uint64_t> dismissed()
    {
        // The vector is copied on the server thread, where the dismiss callback appends to it, so
        // the test never reads it during a change.
        return onServerThread([this] { return m_dismissed; });
    }
    std::vector<std::string> blocked()
    {
        return onServerThread([this] {
            std::vector<std::string> addresses;
            // Blocks are read at the scene's time, not the computer's, so advance() also decides
            // which of them still run.
            for (const auto& [address, until] : m_access.blocks(now().steady))
                addresses.push_back(address.to_string());
            return addresses;
        });
    }

private:
    OperatorHandler::Now now() const
    {
        // One offset moves the steady and the calendar time together, so they cannot drift apart.
        // The steady clock starts at 100 h rather than zero, which leaves room for earlier times
        // such as the 5 s subtracted in sessions(). The calendar starts at 09:00 UTC on a fixed
        // day, so results do not depend on when the test runs.
        const std::chrono::seconds elapsed(m_elapsed.load());
        return {OperatorHandler::Clock::time_point(100h) + elapsed,
                std::chrono::sys_days(std::chrono::year(2026) / 12 / 16) + 9h + elapsed};
    }
    template <typename Work> auto onServerThread(Work work) -> decltype(work())
    {
        // The caller waits for the result, so this must not be called from the server thread
        // itself or before that thread runs. The lambdas passed in can therefore use the scene
        // through this without outliving it.
        return server::ServerThreadCalls(m_context.get_executor(), 10s).call(std::move(work)).value();
    }
    // Port 0 lets the system choose a free one, and the actual number is read back into m_port.
    // Passing m_port again, as restart() does, keeps the address the tests already use.
    void startPage(std::uint16_t port)
    {
        m_web = std::make_unique<server::WebEndpoint>(m_context.get_executor(), port, m_operator,
                                                      [this] { return now(); });
        m_port = m_web->port();
        m_web->start();
    }
    // Built anew on each call from m_states. The entries hold pointers into that array, which
    // works because it is a member with a fixed size and its elements never move.
    std::vector<OperatorHandler::Session> sessions() const
    {
        std::vector<OperatorHandler::Session> listed;
        for (const SessionState& state : m_states)
            listed.push_back({&state, asio::ip::make_address(state.peer), now().steady - 5s});
        return listed;
    }

    // Members are built in this order and destroyed in reverse, so the store closes before its
    // temporary directory goes, and the handler goes before the store, seats and rules that it
    // refers to.
    TempStore m_temp;
    store::LockStore m_store{m_temp.path(), store::LockStore::Open::CreateEmptyIfMissing};
    server::SeatTable m_seats;
    server::AccessRules m_access{{}, {}};
    // Written only in the constructor, before the server thread starts.
    std::array<SessionState, 2> m_states;
    // The dismiss callback only records the id. The session record itself stays in m_states, so
    // sessions() still lists session 7 after a release.
    std::vector<std::uint64_t> m_dismissed;
    std::atomic<std::int64_t> m_elapsed = 0;
    // The handler is built while m_web, declared further down, is still empty. Its last callback
    // looks m_web up when a link is asked for, so it needs startPage to have run, and after a
    // restart it reaches the new endpoint.
    OperatorHandler m_operator{
        {"127.0.0.1:47474", m_temp.path(), std::chrono::system_clock::now(), 30min},
        m_store,
        m_seats,
        m_access,
        {[this] { return sessions(); },
         [this](std::uint64_t id, const std::string&, const std::string&) { m_dismissed.push_back(id); }},
        [this](OperatorHandler::Clock::time_point at) { return m_web->loginLink(at); }};
    asio::io_context m_context;
    // Keeps run() from returning while no handler is pending, for example between two requests or
    // while restart() has no endpoint.
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_context.get_executor()};
    std::unique_ptr<server::WebEndpoint> m_web;
    std::uint16_t m_port = 0;
    // Started at the end of the constructor rather than here, so the thread sees a complete scene.
    std::thread m_io;
};

// A request the page must refuse, made after whatever the case needs done first.
struct RefusedCase
{
    std::string name;
    // A case may send several requests, but only the answer returned here is judged, so the one
    // that must be refused comes last.
    std::function<std::string(StatusPageScene&)> send; // the answer
    int status;
};

// Each case gets its own scene, so the empty dismissed and blocked lists at the end speak for that
// case alone.
class RefusedRequestTest : public testing::TestWithParam<RefusedCase>
{
protected:
    StatusPageScene m_scene;
};

// The status alone would not show a refusal that still leaks or acts, so the answer must also set
// no cookie, hold no line of a password file and not show the lock's serial, and the server must
// have ended no session and blocked no address.
TEST_P(RefusedRequestTest, IsRefusedAndChangesNothing)
{
    const std::string answer = GetParam().send(m_scene);

    EXPECT_EQ(httpStatus(answer), GetParam().status) << answer;
    EXPECT_EQ(httpHeader(answer, "Set-Cookie"), "") << answer;
    // "root:" is how a Unix password file usually starts, so the path traversal cases would show
    // up here if a file were served.
    EXPECT_EQ(httpBody(answer).find("root:"), std::string::npos) << answer;
    EXPECT_EQ(httpBody(answer).find("YS-100001"), std::string::npos) << "the refusal shows the status";
    EXPECT_TRUE(m_scene.dismissed().empty());
    EXPECT_TRUE(m_scene.blocked().empty());
}

// A valid release of session 7 with a block, as its form sends it.
std::string releaseForm(const Browser& browser)
{
    return "formToken=" + browser.formToken + "&session=7&blockMinutes=10";
}

// Sends a correct cookie and form token, so in the cases that use it the extra headers alone
// decide whether the release is accepted.
std::string postRelease(StatusPageScene& scene, const Browser& browser, const std::string& headers)
{
    return scene.post("/release", releaseForm(browser), StatusPageScene::cookieHeader(browser) + headers);
}

INSTANTIATE_TEST_SUITE_P(
    StatusPage, RefusedRequestTest,
    testing::Values(
        RefusedCase{"PageWithoutCookie", [](StatusPageScene& scene) { return scene.get("/"); }, 403},
        RefusedCase{"DataWithoutCookie", [](StatusPageScene& scene) { return scene.get("/status.json"); },
                    403},
        RefusedCase{"MadeUpCookie",
                    [](StatusPageScene& scene) {
                        // The name is the one the server uses for this port, so the value is what
                        // has to be refused, not an unknown cookie name.
                        return scene.get("/", "Cookie: yelk-lockserver-" + std::to_string(scene.port()) +
                                                  "=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n");
                    },
                    403},
        RefusedCase{"CookieIdleTooLong",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        // Exactly 15 minutes without a request is already too long; the page read
                        // in logIn() was the cookie's last use.
                        scene.advance(15min);
                        return scene.get("/", StatusPageScene::cookieHeader(browser));
                    },
                    403},
        RefusedCase{"CookieOfTheServerBeforeItsRestart",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        scene.restart();
                        return scene.get("/status.json", StatusPageScene::cookieHeader(browser));
                    },
                    403},
        RefusedCase{"LoginTokenUsedTwice",
                    [](StatusPageScene& scene) {
                        const std::string token = scene.loginToken();
                        // The first use must succeed with a redirect. Otherwise the second 403
                        // could come from a token that never worked.
                        EXPECT_EQ(httpStatus(scene.get("/login?token=" + token)), 303);
                        return scene.get("/login?token=" + token);
                    },
                    403},
        RefusedCase{"LoginTokenAfterAMinute",
                    [](StatusPageScene& scene) {
                        const std::string token = scene.loginToken();
                        // The limit includes its end: a link exactly 60 s old is refused.
                        scene.advance(1min);
                        return scene.get("/login?token=" + token);
                    },
                    403},
        RefusedCase{"MadeUpLoginToken",
                    [](StatusPageScene& scene) {
                        // A real link is left outstanding, so the refusal shows that the value is
                        // compared and not merely that no login was expected.
                        scene.loginToken();
                        return scene.get("/login?token=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
                    },
                    403},
        RefusedCase{"UnusedLoginTokenOnThePage",
                    [](StatusPageScene& scene) { return scene.get("/?token=" + scene.loginToken()); }, 403},
        RefusedCase{"SpentLoginTokenOnTheData",
                    [](StatusPageScene& scene) {
                        const std::string token = scene.loginToken();
                        // The cookie from this login is dropped on purpose: the next request
                        // carries only the spent token and must not be let in by it.
                        scene.get("/login?token=" + token);
                        return scene.get("/status.json?token=" + token);
                    },
                    403},
        RefusedCase{"ReleaseWithoutFormToken",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        // Cookie and origin are right, so the absent form token is the only thing
                        // wrong.
                        return scene.post("/release", "session=7&blockMinutes=10",
                                          StatusPageScene::cookieHeader(browser) + scene.sameOrigin());
                    },
                    403},
        RefusedCase{"ReleaseWithAnotherSessionsFormToken",
                    [](StatusPageScene& scene) {
                        const Browser mine = scene.logIn();
                        const Browser other = scene.logIn();
                        // Both halves are genuine but come from two logins. This shows that a form
                        // token counts only together with the cookie it was issued for.
                        return postRelease(scene, {mine.cookie, other.formToken}, scene.sameOrigin());
                    },
                    403},
        RefusedCase{"ReleaseWithTheFormTokenInTheQuery",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        // The token is correct but stands in the address, where it could end up in
                        // histories and logs. It counts only in the form's body.
                        return scene.post("/release?formToken=" + browser.formToken, "session=7",
                                          StatusPageScene::cookieHeader(browser) + scene.sameOrigin());
                    },
                    403},
        RefusedCase{"ReleaseFromAnotherOrigin",
                    [](StatusPageScene& scene) {
                        // A browser may hold a valid cookie while a foreign page submits the form,
                        // so the origin has to be refused even though cookie and token are right.
                        return postRelease(scene, scene.logIn(), "Origin: http://attacker.example\r\n");
                    },
                    403},
        RefusedCase{"ReleaseFromAnotherPortOfThisComputer",
                    [](StatusPageScene& scene) {
                        return postRelease(scene, scene.logIn(), "Origin: http://127.0.0.1:1\r\n");
                    },
                    403},
        RefusedCase{"ReleaseFromAnotherSite",
                    [](StatusPageScene& scene) {
                        return postRelease(scene, scene.logIn(), "Sec-Fetch-Site: cross-site\r\n");
                    },
                    403},
        RefusedCase{"ReleaseFromAnotherSiteWithoutReferrer",
                    [](StatusPageScene& scene) {
                        // "Origin: null" alone is not decisive, since the page's own form sends it
                        // too under its no-referrer policy. Here the Sec-Fetch-Site value settles
                        // it; the same null with same-origin is accepted in the login test below.
                        return postRelease(scene, scene.logIn(), "Origin: null\r\nSec-Fetch-Site: cross-site\r\n");
                    },
                    403},
        RefusedCase{"ReleaseWithoutOrigin",
                    [](StatusPageScene& scene) { return postRelease(scene, scene.logIn(), ""); }, 403},
        RefusedCase{"ReleaseByGet",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        // All the fields are valid and sit in the query. The answer is 405 because
                        // a release changes state and so must not be reachable by a plain link.
                        return scene.get("/release?" + releaseForm(browser),
                                         StatusPageScene::cookieHeader(browser) + scene.sameOrigin());
                    },
                    405},
        RefusedCase{"PathTraversal",
                    [](StatusPageScene& scene) {
                        // The visitor is logged in, so the 404 is about the path and not a missing
                        // cookie that would have given 403 first.
                        return scene.get("/../../../../etc/passwd", StatusPageScene::cookieHeader(scene.logIn()));
                    },
                    404},
        RefusedCase{"EncodedPathTraversal",
                    [](StatusPageScene& scene) {
                        // %2e is a dot in percent-encoding, so this is the same kind of climb, for
                        // a server that decodes the path after checking it.
                        return scene.get("/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                                         StatusPageScene::cookieHeader(scene.logIn()));
                    },
                    404},
        RefusedCase{"OversizedHeaderLine",
                    [](StatusPageScene& scene) {
                        // One line of more than 9000 bytes is too long on its own, although the
                        // header block has few lines.
                        return scene.get("/", StatusPageScene::cookieHeader(scene.logIn()) + "X-Padding: " +
                                                  std::string(9000, 'a') + "\r\n");
                    },
                    400},
        RefusedCase{"OversizedHeaders",
                    [](StatusPageScene& scene) {
                        std::string headers = StatusPageScene::cookieHeader(scene.logIn());
                        // Eight lines of about 6000 bytes make some 48,000 bytes. Each is shorter
                        // than the 9000 of the case before, so it is the total that gets refused.
                        for (int line = 0; line < 8; ++line)
                            headers += "X-Padding-" + std::to_string(line) + ": " + std::string(6000, 'a') + "\r\n";
                        return scene.get("/", headers);
                    },
                    400},
        RefusedCase{"OtherMethod",
                    [](StatusPageScene& scene) {
                        const Browser browser = scene.logIn();
                        // Built by hand because get() and post() fix the method.
                        return httpExchange(scene.port(), "DELETE / HTTP/1.1\r\n" + scene.hostHeader() +
                                                              StatusPageScene::cookieHeader(browser) +
                                                              "\r\n");
                    },
                    405},
        // A page of another site whose name points at 127.0.0.1 (DNS rebinding) sends its own name.
        RefusedCase{"ForeignHost",
                    [](StatusPageScene& scene) {
                        const std::string cookie = StatusPageScene::cookieHeader(scene.logIn());
                        // The port and the cookie are right, so only the foreign name can cause
                        // the 421.
                        return httpExchange(scene.port(), "GET /status.json HTTP/1.1\r\nHost: evil.example:" +
                                                              std::to_string(scene.port()) + "\r\n" + cookie +
                                                              "\r\n");
                    },
                    421},
        RefusedCase{"HostWithoutPort",
                    [](StatusPageScene& scene) {
                        const std::string cookie = StatusPageScene::cookieHeader(scene.logIn());
                        // A Host without a port means port 80 for http, which is not where this
                        // scene listens.
                        return httpExchange(scene.port(),
                                            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n");
                    },
                    421},
        RefusedCase{"MissingHost",
                    [](StatusPageScene& scene) {
                        const std::string cookie = StatusPageScene::cookieHeader(scene.logIn());
                        // HTTP/1.0 is used because it does not require a Host header, so the
                        // request is well formed and the 421 is about the absent name, not bad
                        // syntax.
                        return httpExchange(scene.port(), "GET / HTTP/1.0\r\n" + cookie + "\r\n");
                    },
                    421},
        RefusedCase{"TwoHosts",
                    [](StatusPageScene& scene) {
                        const std::string cookie = StatusPageScene::cookieHeader(scene.logIn());
                        // The first Host is the right one, so a server that reads just one of the
                        // two could accept this.
                        return httpExchange(scene.port(), "GET / HTTP/1.1\r\n" + scene.hostHeader() +
                                                              "Host: evil.example\r\n" + cookie + "\r\n");
                    },
                    421}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// The Content-Security-Policy source of an inline element's text.
std::string hashSource(const std::string& text)
{
    // A policy hash covers the exact bytes between the tags, including spaces and line breaks, so
    // the text must be passed untrimmed.
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The encoded length includes a terminating zero: 32 digest bytes become 44 characters plus
    // that zero. This is why the array can be read as a C string below.
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded.data()) + "'";
}

// Gives the text after the first open up to the next close, so only the first of several matches
// is seen. Without open the result is empty; without close it is the rest of the text.
std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const auto start = text.find(open);
    if (start == std::string::npos)
        return {};
    const auto from = start + open.size();
    // find gives a position in the whole text, while substr wants a length, hence the subtraction.
    // In "<a>xy</a>" with the tags as marks, from is 3, close is at 5, and 2 characters are taken.
    return text.substr(from, text.find(close, from) - from);
}

TEST(StatusPageTest, LinkLogsInOnceAndTheFormReleasesTheSession)
{
    StatusPageScene scene;
    // Kept for the whole test: it logs in once here and is tried again at the end, after the login
    // has been fully used.
    const std::string token = scene.loginToken();

    const std::string login = scene.get("/login?token=" + token);
    // The fatal checks stand where the rest of the test depends on the answer; the others report
    // and go on.
    ASSERT_EQ(httpStatus(login), 303) << login;
    EXPECT_EQ(httpHeader(login, "Location"), "/") << "the token stays out of the address bar";
    const std::string cookie = httpHeader(login, "Set-Cookie");
    const std::string cookieName = "yelk-lockserver-" + std::to_string(scene.port()) + "=";
    EXPECT_TRUE(cookie.starts_with(cookieName)) << cookie;
    // ends_with fixes the order of the attributes as well as their presence, so a change to either
    // has to be made here too.
    EXPECT_TRUE(cookie.ends_with("; HttpOnly; SameSite=Strict; Path=/")) << cookie;
    EXPECT_EQ(cookie.find(token), std::string::npos) << "the cookie is not the link's token";
    const Browser browser{cookie.substr(0, cookie.find(';')), {}};

    const std::string page = scene.get("/", StatusPageScene::cookieHeader(browser));
    ASSERT_EQ(httpStatus(page), 200) << page;
    EXPECT_EQ(httpHeader(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(httpHeader(page, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(httpHeader(page, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(httpHeader(page, "Cache-Control"), "no-store");
    const std::string policy = httpHeader(page, "Content-Security-Policy");
    EXPECT_TRUE(policy.starts_with("default-src 'none';")) << policy;
    EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    // A browser runs the inline script and style only when the policy names their hashes.
    EXPECT_NE(policy.find("script-src " + hashSource(between(page, "<script>", "</script>"))), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("style-src " + hashSource(between(page, "<style>", "</style>"))), std::string::npos)
        << policy;
    EXPECT_NE(page.find(R"(<th scope="row">7</th>)"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>192.0.2.14</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("1 of 2"), std::string::npos) << page;

    const std::string data = scene.get("/status.json", StatusPageScene::cookieHeader(browser));
    ASSERT_EQ(httpStatus(data), 200) << data;
    const auto status = protocol::Message::parse(httpBody(data));
    EXPECT_EQ(status["sessions"][0]["key"], 7) << status.dump();
    // Once parsed, the data holds the client's text exactly as sent. HTML escaping belongs to the
    // page, and doing it here too would show it twice escaped.
    EXPECT_EQ(status["sessions"][0]["cells"][4], hostileHost) << status.dump();
    EXPECT_EQ(status["locks"][0]["cells"][3], "1 of 2") << status.dump();

    const std::string formToken = between(page, R"(name="formToken" value=")", "\"");
    // As chromium sends the page's form under its no-referrer policy.
    const std::string released =
        postRelease(scene, {browser.cookie, formToken}, "Origin: null\r\nSec-Fetch-Site: same-origin\r\n");
    ASSERT_EQ(httpStatus(released), 303) << released;
    EXPECT_EQ(httpHeader(released, "Location"), "/");
    // Session 7 must be ended exactly once, and session 8 must not be touched.
    EXPECT_EQ(scene.dismissed(), std::vector<std::uint64_t>{7});
    // The form asks for 10 minutes and the scene's clock has not moved, so the block is still
    // listed.
    EXPECT_EQ(scene.blocked(), std::vector<std::string>{"192.0.2.14"});
    // The release answers with a redirect, so its outcome is told on the next page read with the
    // same cookie.
    const std::string after = scene.get("/", StatusPageScene::cookieHeader(browser));
    EXPECT_NE(after.find("Ended session 7 from 192.0.2.14; its seat on lock 1 is free."), std::string::npos)
        << after;

    EXPECT_EQ(httpStatus(scene.get("/login?token=" + token)), 403) << "the link worked once";
}

// The form asks for minutes: a block out of bounds is told in minutes and releases nothing.
TEST(StatusPageTest, BlockOutOfBoundsIsToldInMinutes)
{
    StatusPageScene scene;
    const Browser browser = scene.logIn();
    const std::string page = scene.get("/", StatusPageScene::cookieHeader(browser));
    const std::string formToken = between(page, R"(name="formToken" value=")", "\"");
    // One value lies below the range, one is the first above it (527040 is 366 days of 1440
    // minutes), and one is too large for 32 bits, so a conversion that wraps could not pass it off
    // as valid. The same form token is sent three times, so it must survive use.
    for (const std::string minutes : {"-5", "527041", "99999999999"}) {
        const std::string answer = scene.post("/release", "formToken=" + formToken + "&session=7&blockMinutes=" + minutes,
                                              StatusPageScene::cookieHeader(browser) + scene.sameOrigin());
        // A bad number is answered like a successful release, with a redirect; the difference is
        // in the text of the next page.
        EXPECT_EQ(httpStatus(answer), 303) << answer;
        const std::string after = scene.get("/", StatusPageScene::cookieHeader(browser));
        EXPECT_NE(after.find("Nothing was released: a block lasts from 0 to 527040 minutes"), std::string::npos)
            << minutes << after;
        // The text must speak of what the form asks for, not name a field counted in seconds.
        EXPECT_EQ(after.find("blockSeconds"), std::string::npos) << after;
    }
    EXPECT_TRUE(scene.dismissed().empty());
    EXPECT_TRUE(scene.blocked().empty());
}

TEST(StatusPageTest, ClientsTextIsShownEscaped)
{
    StatusPageScene scene;
    const Browser browser = scene.logIn();

    const std::string page = httpBody(scene.get("/", StatusPageScene::cookieHeader(browser)));

    EXPECT_NE(page.find("<td>&lt;script&gt;alert(&#39;host&#39;)&lt;/script&gt;</td>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<td>&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos) << page;
    // The page has an inline script of its own, so looking for the bare tag would always find one.
    // The client's is recognised by the call that follows it.
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos) << page;
}

// A lock with keys of an earlier salt, as the sessions report names it, in the terminal's text, the
// page and its data: named with the command for fresh keys, its serial shown escaped.
struct KeyNoteCase
{
    std::string name;
    std::string serial;
    // Control and direction characters are already written out as visible text here, so the
    // terminal gets the same form as the page.
    std::string shown; // in the note, before the page's own escaping
    // Differs from shown only where the text holds characters that HTML treats as markup.
    std::string html;  // in the page
};

class KeyNoteTest : public testing::TestWithParam<KeyNoteCase>
{
};

// The same note has to come out of four places, so the expected text is put together once and
// compared with each.
TEST_P(KeyNoteTest, NamesTheLockAndItsFreshKeysCommand)
{
    const KeyNoteCase& c = GetParam();
    // The report is written by hand with empty lists, so the only lock named in the results is the
    // one in the warning added below.
    auto report = protocol::Message::parse(R"({"type":"sessions","server":{"listen":"0.0.0.0:47474",
        "store":"/srv/locks.db","startedAt":"2026-12-16T08:00:02+0000","idleTimeoutSeconds":1800},
        "locks":[],"sessions":[],"blocked":[]})");
    report["keyWarnings"] = {
        {{"lock", 2}, {"serialNumber", c.serial}, {"earlierSaltKeys", {"read", "readwrite"}}}};
    const std::string note =
        "Lock 2 (" + c.shown +
        ") has keys of an earlier salt (read, readwrite): guesses at them are neither slowed "
        "nor logged. Give it fresh keys: yelk-lockadmin set 2 --keys-file -";

    // Compares the whole list, so a second note or a different wording fails, while the other
    // outputs are only searched for the note.
    EXPECT_EQ(server::keyNotes(report), std::vector<std::string>{note});
    EXPECT_NE(server::sessionsText(report).find(note), std::string::npos) << server::sessionsText(report);
    EXPECT_EQ(server::statusPageJson(report)["keyNotes"], protocol::Message::array({note}));
    const std::string page = server::statusPageHtml(report, "token", "", "09:00");
    EXPECT_NE(
        page.find(R"(<section aria-labelledby="keys-heading"><h2 id="keys-heading">Keys to replace</h2>)"
                  R"(<ul id="key-notes"><li>Lock 2 ()" +
                  c.html + ") has keys"),
        std::string::npos)
        << page;
    // For a plain serial both forms are equal, and the page rightly contains it. Where they
    // differ, the raw form must be nowhere on the page, not just absent from the note.
    if (c.serial != c.html) {
        EXPECT_EQ(page.find(c.serial), std::string::npos) << "unescaped: " << page;
    }

    // A report without the field is treated as having no warnings. The section then stays in the
    // page but is hidden, rather than being left out.
    report.erase("keyWarnings");
    EXPECT_TRUE(server::keyNotes(report).empty());
    EXPECT_NE(server::statusPageHtml(report, "token", "", "09:00")
                  .find(R"(<section aria-labelledby="keys-heading" hidden>)"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Serials, KeyNoteTest,
    testing::Values(KeyNoteCase{"Plain", "YS-200001", "YS-200001", "YS-200001"},
                    KeyNoteCase{"Markup", "<b>YS</b>", "<b>YS</b>", "&lt;b&gt;YS&lt;/b&gt;"},
                    KeyNoteCase{"TerminalEscape", "YS\x1b[2J", R"(YS\u001b[2J)", R"(YS\u001b[2J)"},
                    KeyNoteCase{"RightToLeftOverride", "YS\u202e1", R"(YS\u202e1)", R"(YS\u202e1)"}),
    [](const auto& info) { return info.param.name; });

// The metrics on a loopback port over a server thread of the test's.
class MetricsScene
{
public:
    // The endpoint starts before the thread runs the context, so nothing else is using it yet.
    MetricsScene()
    {
        m_metrics.start();
        m_io = std::thread([this] { m_context.run(); });
    }
    // Same order as in the status page's scene: stop, let run() end, then join.
    ~MetricsScene()
    {
        m_metrics.stop();
        m_work.reset();
        m_io.join();
    }
    MetricsScene(const MetricsScene&) = delete;
    MetricsScene& operator=(const MetricsScene&) = delete;

    std::uint16_t port() const { return m_metrics.port(); }
    std::string get(const std::string& target, const std::string& host)
    {
        return httpExchange(port(), "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
    }
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }

private:
    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_context.get_executor()};
    // Port 0 takes any free port. The callback supplies a fixed line, so an answer needs nothing
    // from a real server.
    server::MetricsEndpoint m_metrics{m_context.get_executor(), 0,
                                      [] { return std::string("yelk_lockserver_sessions 0\n"); }};
    std::thread m_io;
};

// Ten connections send a request's header a byte every 3 s, while ask sends another request: it is
// answered within a second, the promise to the operator.
void expectAnsweredWhileTenDribble(std::uint16_t port, const std::string& host,
                                   const std::function<std::string()>& ask)
{
    // The header block never gets its closing blank line, so all ten requests stay unfinished. The
    // object lives until the function returns, which keeps the connections there while ask runs.
    const HttpDribble dribble(port, 10, "GET / HTTP/1.1\r\n" + host + "X-Slow: " + std::string(100, 'a'), 3s);
    // Well under the 3 s between bytes, so each connection has sent just its first. Together with
    // the second allowed below this stays under the status page's 2 s deadline for headers, so the
    // slow clients are still connected when the answer is due.
    std::this_thread::sleep_for(200ms); // accepted, their first byte read

    const auto asked = std::chrono::steady_clock::now();
    const std::string answer = ask();
    const auto answeredIn = std::chrono::steady_clock::now() - asked;

    EXPECT_EQ(httpStatus(answer), 200) << answer;
    // Handling connections one after another would exceed this, since each slow one needs far
    // longer than a second.
    EXPECT_LT(answeredIn, 1s);
}

TEST(SlowClientsTest, StatusPageAnswersTheOperatorWhileOthersDribble)
{
    StatusPageScene scene;
    // The login is done before the slow clients connect, so that only the page request is timed.
    const Browser browser = scene.logIn();
    expectAnsweredWhileTenDribble(scene.port(), scene.hostHeader(),
                                  [&] { return scene.get("/", StatusPageScene::cookieHeader(browser)); });
}

TEST(SlowClientsTest, MetricsAnswerWhileOthersDribble)
{
    MetricsScene scene;
    expectAnsweredWhileTenDribble(scene.port(), scene.hostHeader(),
                                  [&] { return scene.get("/metrics", scene.hostHeader()); });
}

TEST(SlowClientsTest, MetricsAnswerOnlyTheirOwnHost)
{
    MetricsScene scene;
    const std::string port = std::to_string(scene.port());

    // These are the names for this computer with the right port. Case does not matter in a host
    // name, and an IPv6 address stands in brackets to keep its colons apart from the port's.
    for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port,
                                                            "LOCALHOST:" + port, "[::1]:" + port})
        EXPECT_EQ(httpStatus(scene.get("/metrics", "Host: " + host + "\r\n")), 200) << host;
    // Each differs from an accepted name in one respect: the name, no port, another port, another
    // loopback address, or a dot after the port.
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + port, "127.0.0.1", "127.0.0.1:1", "127.0.0.2:" + port,
                                  "127.0.0.1:" + port + "."})
        EXPECT_EQ(httpStatus(scene.get("/metrics", "Host: " + host + "\r\n")), 421) << host;
    EXPECT_EQ(httpStatus(httpExchange(scene.port(), "GET /metrics HTTP/1.0\r\n\r\n")), 421) << "no Host";
}

// A client that keeps sending, a byte every 300 ms, but never finishes its headers: the connection
// is closed at the headers' deadline (2 s), without an answer, although it never fell silent.
TEST(SlowClientsTest, HeadersNotWholeByTheirDeadlineCloseTheConnection)
{
    StatusPageScene scene;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), scene.port()});
    // With a five-digit port this is 147 bytes, about 44 s at one byte every 300 ms. The deadline
    // therefore passes long before the text runs out, and the blank line is missing even then.
    const std::string request =
        "GET / HTTP/1.1\r\n" + scene.hostHeader() + "X-Slow: " + std::string(100, 'a');
    const auto started = std::chrono::steady_clock::now();
    std::string answered;
    for (const char byte : request) {
        asio::error_code error;
        // Writing to a closed connection can fail, so the error is collected to end the loop
        // instead of being thrown.
        asio::write(socket, asio::buffer(&byte, 1), error);
        std::this_thread::sleep_for(300ms);
        char received[512];
        // MSG_DONTWAIT returns at once when nothing has arrived, so the check does not hold up the
        // next byte.
        const ssize_t got = recv(socket.native_handle(), received, sizeof received, MSG_DONTWAIT);
        if (got > 0)
            answered.append(received, static_cast<std::size_t>(got));
        // A result of 0 means that the server closed the connection. EAGAIN or EWOULDBLOCK only
        // mean that there is nothing to read yet, so the loop goes on; other errors, such as a
        // reset, count as closed.
        if (error || got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    const auto closedAfter = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(answered, "");
    // The close is noticed only at the checks every 300 ms, so one at 2 s is seen at about 2.1 s.
    // The bounds leave room on both sides for timers and a busy computer, yet a server that waits
    // for the whole text would be far above the upper one.
    EXPECT_GE(closedAfter, 1500ms) << "closed before the deadline";
    EXPECT_LT(closedAfter, 6s) << "not closed at the deadline";
}

} // namespace
} // namespace yelk::test
