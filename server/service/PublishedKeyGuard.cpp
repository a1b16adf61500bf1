/*
 * Decides whether a listening address exposes the server beyond this computer, and from that how a
 * missing store is made and whether published keys are a problem. The two problem checks return
 * nothing when there is nothing to report, else one message naming each lock with the roles
 * concerned.
 */
#include "server/service/PublishedKeyGuard.h"

#include "store/KeySalts.h"
#include "store/PublishedKeys.h"

#include <fmt/format.h>

namespace yelk::server {

bool reachesNetwork(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return !asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return !address.is_loopback();
}

store::LockStore::Open newStoreMode(const asio::ip::address& address, bool emptyStore)
{
    return emptyStore || reachesNetwork(address) ? store::LockStore::Open::CreateEmptyIfMissing
                                                 : store::LockStore::Open::CreateIfMissing;
}

std::optional<std::string> publishedKeyProblem(const store::LockStore& store, const asio::ip::address& address)
{
    // Must come before the key check: on loopback the published keys are allowed and the store is
    // not searched.
    if (!reachesNetwork(address))
        return std::nullopt;
    const auto locks = store::PublishedKeyCheck().locksOf(store);
    if (locks.empty())
        return std::nullopt;
    std::string named;
    for (const store::PublishedKeyLock& entry : locks) {
        std::string roles;
        // Separators go before every entry but the first, giving text shaped like "lock 1 (a, b);
        // lock 3 (a)".
        for (locks::KeyRole role : entry.roles)
            roles += fmt::format("{}{}", roles.empty() ? "" : ", ", locks::roleName(role));
        named += fmt::format("{}lock {} ({})", named.empty() ? "" : "; ", entry.lock.slot, roles);
    }
    return fmt::format("a published default key opens {}: anyone who reaches {} could use it. Give each "
                       "its own keys with \"yelk-lockadmin set SLOT --keys-file -\" first",
                       named, address.to_string());
}

// Takes no address, unlike publishedKeyProblem: guesses at such keys go uncounted on loopback too.
std::optional<std::string> earlierSaltProblem(const store::LockStore& store)
{
    const auto locks = store::earlierSaltLocks(store);
    if (locks.empty())
        return std::nullopt;
    std::string named;
    for (const store::EarlierSaltLock& entry : locks) {
        std::string roles;
        for (locks::KeyRole role : entry.roles)
            roles += fmt::format("{}{}", roles.empty() ? "" : ", ", locks::roleName(role));
        named += fmt::format("{}lock {} ({})", named.empty() ? "" : "; ", entry.lock.slot, roles);
    }
    return fmt::format("keys of an earlier salt on {}: this server cannot tell guesses at them from honest "
                       "logins, so it neither slows nor logs them. Give each lock fresh keys with "
                       "\"yelk-lockadmin set SLOT --keys-file -\"",
                       named);
}

} // namespace yelk::server
