#pragma once

#include "auth/Scram.h"
#include "locks/Lock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

namespace yelk::server {

// Tokens that show a client logged in before, as a cookie shows a browser that signed in on a
// device before. A right-key login gets one; its client presents it with its next proofs, and a
// valid one takes that attempt out of its address's wrong-key pace, so consoles behind one NAT
// address keep logging in at once while someone there guesses. A token is no key: the proofs are
// judged as always, it only spares the wait.
//
// A token names its lock, key role and expiry and carries an HMAC over those and the role's stored
// key, with a secret the server makes at start and keeps in memory only: a restart or a new key
// for the role voids it. The server keeps no list of the tokens it gave, only of those spent: a
// token presented with a wrong key is spent at once, so it buys a guesser at most one attempt out of
// pace, paid for with a right-key login in pace.
class LoginTokens
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::hours lifetime{24};
    // Spent tokens remembered until they expire; past this many, those expiring first are dropped.
    static constexpr std::size_t maxSpent = 65'536;

    // What a valid token names.
    struct Pass
    {
        std::array<std::uint8_t, 16> id{};
        std::int64_t slot = 0;
        locks::KeyRole role = locks::KeyRole::Read;
        Clock::time_point expires;
    };

    LoginTokens();
    ~LoginTokens();
    LoginTokens(const LoginTokens&) = delete;
    LoginTokens& operator=(const LoginTokens&) = delete;

    // A fresh token for a login granted role on the lock in slot, whose verifier has storedKey.
    std::vector<std::uint8_t> issue(std::int64_t slot, locks::KeyRole role, const auth::Digest& storedKey,
                                    Clock::time_point now);
    // The pass token holds, if it is one of this server's, unexpired and unspent, and storedKey
    // (by the slot and role it names, none when that pair is not offered) is still its role's.
    template <class StoredKeyOf>
    std::optional<Pass> check(std::span<const std::uint8_t> token, Clock::time_point now,
                              StoredKeyOf&& storedKeyOf) const
    {
        const auto pass = read(token);
        if (!pass)
            return std::nullopt;
        const std::optional<auth::Digest> storedKey = storedKeyOf(pass->slot, pass->role);
        if (!storedKey || !valid(token, *pass, *storedKey, now))
            return std::nullopt;
        return pass;
    }
    // The token of pass met a wrong key: it is taken no more.
    void spend(const Pass& pass, Clock::time_point now);

    std::size_t spentCount() const { return m_spent.size(); }

private:
    struct IdHash
    {
        std::size_t operator()(const std::array<std::uint8_t, 16>& id) const;
    };
    static std::optional<Pass> read(std::span<const std::uint8_t> token);
    bool valid(std::span<const std::uint8_t> token, const Pass& pass, const auth::Digest& storedKey,
               Clock::time_point now) const;
    auth::Digest mac(std::span<const std::uint8_t> body, const auth::Digest& storedKey) const;

    auth::Digest m_secret{};
    std::unordered_set<std::array<std::uint8_t, 16>, IdHash> m_spent;
    // The spent ids by expiry, to forget them once expired (or, past maxSpent, the soonest first).
    std::set<std::pair<Clock::time_point, std::array<std::uint8_t, 16>>> m_spentOrder;
};

} // namespace yelk::server
