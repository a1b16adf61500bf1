#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::server {

// How long a login secret is good for, and how long a session may go without the operator's use.
struct WebLifetimes
{
    std::chrono::steady_clock::duration loginSecret = std::chrono::minutes(1);
    std::chrono::steady_clock::duration idleSession = std::chrono::minutes(15);
};

// The status page's logins, in memory only: one-time login secrets that the operator's command
// asks for, and the browser sessions they open, each with its cookie and its anti-forgery token.
// Secrets are compared in constant time and never logged. A restart forgets them all.
class WebSessions
{
public:
    using Clock = std::chrono::steady_clock;

    struct Session
    {
        std::string cookie;    // the session cookie's value
        std::string formToken; // every change must carry it
        Clock::time_point lastUse;
        std::string notice; // what the last change did, shown once
    };

    explicit WebSessions(WebLifetimes lifetimes = {});

    // A new one-time login secret.
    std::string issueLoginSecret(Clock::time_point now);
    // Opens a session for a login secret issued, not used and not expired; spends it. None otherwise.
    Session* redeem(std::string_view secret, Clock::time_point now);
    // The live session a cookie's value names; none when unknown or idle too long. Only the caller
    // knows whether the request is the operator's use (see Session::lastUse).
    Session* find(std::string_view cookie, Clock::time_point now);

    // At most this many of each are kept; the oldest give way.
    static constexpr std::size_t maxLoginSecrets = 8;
    static constexpr std::size_t maxSessions = 16;

private:
    struct LoginSecret
    {
        std::string secret;
        Clock::time_point issued;
    };

    void forgetExpired(Clock::time_point now);

    WebLifetimes m_lifetimes;
    std::vector<LoginSecret> m_loginSecrets;
    std::list<Session> m_sessions; // handed out by address
};

// Whether two secrets are equal, in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace yelk::server
