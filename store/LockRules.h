#pragma once

#include "store/LockStore.h"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a lock and a key verifier must be for the store to hold them: the one check that add, import
// and restore all make, whether the lock comes from the command line, an export or a backup's rows.
// Pure: no SQLite and no store here.
namespace yelk::store {

// Serial numbers and special IDs, in characters (Unicode code points). Nothing needs more, and a
// lock record must stay far below a protocol frame.
inline constexpr std::size_t maxIdentityLength = 64;
// Slots are given one by one from 1, so no store comes near this; a backup claiming a slot beyond it
// would leave no slot for the next add.
inline constexpr std::int64_t maxSlot = 2'147'483'647;

// A refusal of one field; what() says why in words a person can act on, column() names the field as
// the store's tables do.
class FieldError : public LockError
{
public:
    FieldError(std::string column, const std::string& message);
    const std::string& column() const { return m_column; }

private:
    std::string m_column;
};

// Throws FieldError when the store cannot hold the lock; its slot is not looked at (a new lock gets
// one).
void checkLock(const Lock& lock);
// Parts of checkLock, for a change of some fields only.
void checkSerialNumber(std::string_view text);
void checkSpecialId(std::string_view text);
void checkDataPartition(std::string_view text);
void checkNtUser(std::int32_t ntUser, std::int32_t ntUserMax);
// Throws FieldError (column "slot") unless slot is from 1 to maxSlot.
void checkSlot(std::int64_t slot);
// Throws FieldError unless the verifier is one the store makes and a client follows: a salt of
// auth::saltSize to auth::maxSaltSize bytes and auth::defaultIterations to auth::maxIterations
// iterations.
void checkVerifier(const auth::Verifier& verifier);

// A value as SQLite gives it back: NULL, an integer, a real number, text or a blob.
struct Blob
{
    std::vector<std::uint8_t> bytes;
    friend auto operator<=>(const Blob&, const Blob&) = default;
};
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// The columns of the store's two tables, in the order the row functions below take their values.
inline constexpr std::array<const char*, 11> lockColumns{
    "slot",           "model",   "interface", "attached", "serial_number", "special_id",
    "data_partition", "counter", "timer",     "nt_user",  "nt_user_max"};
inline constexpr std::array<const char*, 7> keyColumns{"slot",       "role",       "salt",      "iterations",
                                                       "stored_key", "server_key", "key_digits"};

// A key verifier as the store keeps it.
struct StoredKey
{
    std::int64_t slot = 0;
    KeyRole role = KeyRole::Read;
    auth::Verifier verifier;
    std::optional<int> digits; // none for keys set before the store kept lengths
};

// The lock a row of the locks table holds (one value per lockColumns entry): each value of the type
// and range its column takes (text where a number belongs is refused, not read as 0), the lock as
// checkLock checks it, its slot as checkSlot does. Throws FieldError.
Lock lockFromRow(std::span<const SqlValue> row);
// The verifier a row of the lock_keys table holds: one value per keyColumns entry, or one fewer for a
// store of format 1, which kept no key lengths. Throws FieldError. Whether the lock exists and has the
// role is the caller's to check.
StoredKey keyFromRow(std::span<const SqlValue> row);

// A value as a message names it ("text \"abc\"", "a blob of 3 bytes"), display controls escaped.
std::string describe(const SqlValue& value);

} // namespace yelk::store
