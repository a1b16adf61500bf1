/*
 * Holds one-time login secrets and the browser sessions opened with them. A secret from
 * issueLoginSecret is traded once in redeem for a session, whose cookie find then looks up on
 * later requests. All three calls first drop what has expired at the caller's time, so no timer is
 * needed. find leaves lastUse as it is: unless the caller moves it forward, the session ends
 * counted from its opening.
 */
#include "server/web/WebSessions.h"

#include "auth/Base64.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace yelk::server {

namespace {

// 256 random bits, URL- and cookie-safe.
std::string newSecret()
{
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return auth::toBase64(bytes, auth::Base64::UrlSafeUnpadded);
}

} // namespace

bool sameSecret(std::string_view a, std::string_view b)
{
    // The sizes go first because sodium_memcmp reads the same number of bytes from both sides.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

WebSessions::WebSessions(WebLifetimes lifetimes) : m_lifetimes(lifetimes)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

std::string WebSessions::issueLoginSecret(Clock::time_point now)
{
    forgetExpired(now);
    // New secrets go to the back, so the front one is the oldest: with eight held, issuing a ninth
    // drops the first.
    if (m_loginSecrets.size() >= maxLoginSecrets)
        m_loginSecrets.erase(m_loginSecrets.begin());
    m_loginSecrets.push_back({newSecret(), now});
    return m_loginSecrets.back().secret;
}

WebSessions::Session* WebSessions::redeem(std::string_view secret, Clock::time_point now)
{
    forgetExpired(now);
    const auto found =
        std::ranges::find_if(m_loginSecrets, [&](const LoginSecret& issued) { return sameSecret(issued.secret, secret); });
    if (found == m_loginSecrets.end())
        return nullptr;
    m_loginSecrets.erase(found);
    // The list is in order of opening, not of use, so the longest unused session has to be
    // searched for. A pointer handed out earlier for that session ends here.
    if (m_sessions.size() >= maxSessions)
        m_sessions.erase(std::ranges::min_element(m_sessions, {}, &Session::lastUse));
    m_sessions.push_back({newSecret(), newSecret(), now, {}});
    return &m_sessions.back();
}

WebSessions::Session* WebSessions::find(std::string_view cookie, Clock::time_point now)
{
    forgetExpired(now);
    const auto found = std::ranges::find_if(m_sessions, [&](const Session& session) { return sameSecret(session.cookie, cookie); });
    return found == m_sessions.end() ? nullptr : &*found;
}

void WebSessions::forgetExpired(Clock::time_point now)
{
    // The limit itself counts as expired: with a one-minute lifetime, a secret exactly 60 seconds
    // old is gone.
    std::erase_if(m_loginSecrets,
                  [&](const LoginSecret& issued) { return now - issued.issued >= m_lifetimes.loginSecret; });
    std::erase_if(m_sessions, [&](const Session& session) { return now - session.lastUse >= m_lifetimes.idleSession; });
}

} // namespace yelk::server
