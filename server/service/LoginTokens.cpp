/*
 * Issues and checks login tokens that can each be spent once, storing nothing for a token until it
 * is spent. A token carries its own id, slot, role and expiry, sealed by an HMAC under a secret
 * drawn at random for each object, so another instance's tokens do not pass. Reading only parses
 * the fields; checking then proves them against the stored key, and spending records the id so
 * that later checks fail.
 */
#include "server/service/LoginTokens.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace yelk::server {

namespace {

// id, slot, role, expiry, then the HMAC over them and the stored key.
constexpr std::size_t idSize = 16;
// 16 + 8 + 1 + 8 = 33 bytes, so the role is at offset 24, the expiry at 25 and the HMAC at 33.
constexpr std::size_t bodySize = idSize + 8 + 1 + 8;
constexpr std::size_t tokenSize = bodySize + std::tuple_size_v<auth::Digest>;

// Most significant byte first, the order takeNumber reads back.
void putNumber(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads exactly eight bytes, so the span must hold at least that many.
std::uint64_t takeNumber(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

LoginTokens::LoginTokens()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    randombytes_buf(m_secret.data(), m_secret.size());
}

LoginTokens::~LoginTokens()
{
    // Unlike a plain memset, this wipe is not optimised away before the memory is released.
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::size_t LoginTokens::IdHash::operator()(const std::array<std::uint8_t, 16>& id) const
{
    // The ids are random: their first bytes are a hash already.
    std::size_t hash = 0;
    std::memcpy(&hash, id.data(), sizeof hash);
    return hash;
}

auth::Digest LoginTokens::mac(std::span<const std::uint8_t> body, const auth::Digest& storedKey) const
{
    // The body has a fixed length, so joining it to the key is unambiguous. With the stored key
    // included, a token stops passing once that key changes.
    std::string text(reinterpret_cast<const char*>(body.data()), body.size());
    text.append(reinterpret_cast<const char*>(storedKey.data()), storedKey.size());
    return auth::hmac(m_secret, text);
}

std::vector<std::uint8_t> LoginTokens::issue(std::int64_t slot, locks::KeyRole role,
                                             const auth::Digest& storedKey, Clock::time_point now)
{
    std::vector<std::uint8_t> token(idSize);
    randombytes_buf(token.data(), idSize);
    putNumber(token, static_cast<std::uint64_t>(slot));
    token.push_back(static_cast<std::uint8_t>(role));
    putNumber(token, static_cast<std::uint64_t>((now + lifetime).time_since_epoch().count()));
    const auth::Digest tag = mac(token, storedKey);
    token.insert(token.end(), tag.begin(), tag.end());
    return token;
}

std::optional<LoginTokens::Pass> LoginTokens::read(std::span<const std::uint8_t> token)
{
    // The size is tested first, which keeps the role byte and the later subspans in range; the
    // role test keeps the cast below within the known roles.
    if (token.size() != tokenSize || token[idSize + 8] > static_cast<std::uint8_t>(locks::KeyRole::Safe2))
        return std::nullopt;
    Pass pass;
    std::copy_n(token.begin(), idSize, pass.id.begin());
    pass.slot = static_cast<std::int64_t>(takeNumber(token.subspan(idSize)));
    pass.role = static_cast<locks::KeyRole>(token[idSize + 8]);
    pass.expires =
        Clock::time_point(Clock::duration(static_cast<Clock::rep>(takeNumber(token.subspan(idSize + 9)))));
    return pass;
}

bool LoginTokens::valid(std::span<const std::uint8_t> token, const Pass& pass, const auth::Digest& storedKey,
                        Clock::time_point now) const
{
    // Relies on read() having accepted this same token: the length is not tested again, and the
    // expiry and id are taken from pass.
    const auth::Digest expected = mac(token.first(bodySize), storedKey);
    // Compares in constant time, so timing does not show how many leading bytes matched.
    if (sodium_memcmp(expected.data(), token.data() + bodySize, expected.size()) != 0)
        return false;
    return now < pass.expires && !m_spent.contains(pass.id);
}

void LoginTokens::spend(const Pass& pass, Clock::time_point now)
{
    // An expired id need not be kept, since valid() turns its token down by time alone.
    while (!m_spentOrder.empty() && (m_spentOrder.begin()->first <= now || m_spentOrder.size() >= maxSpent)) {
        m_spent.erase(m_spentOrder.begin()->second);
        m_spentOrder.erase(m_spentOrder.begin());
    }
    // Spending the same pass twice adds no second order entry, which keeps both containers in
    // step.
    if (m_spent.insert(pass.id).second)
        m_spentOrder.emplace(pass.expires, pass.id);
}

} // namespace yelk::server
