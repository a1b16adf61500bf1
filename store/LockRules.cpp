#include "store/LockRules.h"

#include "locks/Utf8Text.h"

#include <algorithm>
#include <climits>
#include <sstream>

namespace yelk::store {

namespace {

// Long values are cut short in messages: the message names the field, not the whole value.
constexpr std::size_t shownLength = 40;

void checkIdentityText(std::string_view text, const char* column, const std::string& name)
{
    const auto length = locks::utf8Length(text);
    if (!length)
        throw FieldError(column, "The " + name + " is not valid UTF-8 text");
    if (*length > maxIdentityLength)
        throw FieldError(column, "The " + name + " holds at most " + std::to_string(maxIdentityLength) +
                                     " characters; it has " + std::to_string(*length));
}

[[noreturn]] void refuse(const char* column, const SqlValue& value, const std::string& expected)
{
    throw FieldError(column, "holds " + describe(value) + ", where " + expected + " belongs");
}

std::int64_t integerIn(const SqlValue& value, const char* column, std::int64_t low, std::int64_t high)
{
    const auto* number = std::get_if<std::int64_t>(&value);
    if (!number || *number < low || *number > high)
        refuse(column, value, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return *number;
}

std::int32_t int32(const SqlValue& value, const char* column)
{
    return static_cast<std::int32_t>(integerIn(value, column, INT32_MIN, INT32_MAX));
}

const std::string& text(const SqlValue& value, const char* column)
{
    const auto* text = std::get_if<std::string>(&value);
    if (!text)
        refuse(column, value, "text");
    return *text;
}

const std::vector<std::uint8_t>& blob(const SqlValue& value, const char* column)
{
    const auto* data = std::get_if<Blob>(&value);
    if (!data)
        refuse(column, value, "a blob");
    return data->bytes;
}

auth::Digest digest(const SqlValue& value, const char* column)
{
    const auto& bytes = blob(value, column);
    auth::Digest result{};
    if (bytes.size() != result.size())
        refuse(column, value, "a blob of " + std::to_string(result.size()) + " bytes");
    std::copy(bytes.begin(), bytes.end(), result.begin());
    return result;
}

template <class Enum>
Enum named(const SqlValue& value, const char* column, std::optional<Enum> (*parse)(std::string_view),
           const std::string& names)
{
    const auto parsed = parse(text(value, column));
    if (!parsed)
        refuse(column, value, names);
    return *parsed;
}

} // namespace

FieldError::FieldError(std::string column, const std::string& message)
    : LockError(message), m_column(std::move(column))
{
}

void checkSerialNumber(std::string_view text)
{
    checkIdentityText(text, "serial_number", "serial number");
}

void checkSpecialId(std::string_view text)
{
    checkIdentityText(text, "special_id", "special ID");
}

void checkDataPartition(std::string_view text)
{
    const auto length = locks::utf8Length(text);
    if (!length)
        throw FieldError("data_partition", "The data partition text is not valid UTF-8");
    if (*length > locks::dataPartitionCapacity)
        throw FieldError("data_partition", "The data partition holds at most " +
                                               std::to_string(locks::dataPartitionCapacity) +
                                               " characters; the text has " + std::to_string(*length));
}

void checkNtUser(std::int32_t ntUser, std::int32_t ntUserMax)
{
    if (ntUserMax < 0)
        throw FieldError("nt_user_max", "The maximum number of network users cannot be negative; it was " +
                                            std::to_string(ntUserMax));
    if (ntUser < 0 || ntUser > ntUserMax)
        throw FieldError("nt_user", "The number of network users must be between 0 and the lock's maximum, " +
                                        std::to_string(ntUserMax) + "; it was " + std::to_string(ntUser));
}

void checkLock(const Lock& lock)
{
    if (lock.model != Model::Classic && lock.interface != Interface::Standard)
        throw FieldError("interface", "Only classic locks have an HID interface");
    checkSerialNumber(lock.serialNumber);
    checkSpecialId(lock.specialId);
    checkDataPartition(lock.dataPartition);
    checkNtUser(lock.ntUser, lock.ntUserMax);
}

void checkSlot(std::int64_t slot)
{
    if (slot < 1 || slot > maxSlot)
        throw FieldError("slot", "A slot is a whole number from 1 to " + std::to_string(maxSlot) +
                                     "; it was " + std::to_string(slot));
}

void checkVerifier(const auth::Verifier& verifier)
{
    if (verifier.salt.size() < auth::saltSize || verifier.salt.size() > auth::maxSaltSize)
        throw FieldError("salt", "A key's salt is " + std::to_string(auth::saltSize) + " to " +
                                     std::to_string(auth::maxSaltSize) + " bytes; it was " +
                                     std::to_string(verifier.salt.size()));
    if (verifier.iterations < auth::defaultIterations || verifier.iterations > auth::maxIterations)
        throw FieldError("iterations", "A key's iteration count is " +
                                           std::to_string(auth::defaultIterations) + " to " +
                                           std::to_string(auth::maxIterations) + "; it was " +
                                           std::to_string(verifier.iterations));
}

Lock lockFromRow(std::span<const SqlValue> row)
{
    if (row.size() != lockColumns.size())
        throw FieldError("", "A lock row has " + std::to_string(row.size()) + " columns, not " +
                                 std::to_string(lockColumns.size()));
    Lock lock;
    lock.slot = integerIn(row[0], lockColumns[0], 1, maxSlot);
    lock.model = named(row[1], lockColumns[1], &locks::parseModel, "classic or ombrix");
    lock.interface = named(row[2], lockColumns[2], &locks::parseInterface, "standard or hid");
    lock.attached = integerIn(row[3], lockColumns[3], 0, 1) != 0;
    lock.serialNumber = text(row[4], lockColumns[4]);
    lock.specialId = text(row[5], lockColumns[5]);
    lock.dataPartition = text(row[6], lockColumns[6]);
    lock.counter = int32(row[7], lockColumns[7]);
    lock.timer = int32(row[8], lockColumns[8]);
    lock.ntUser = int32(row[9], lockColumns[9]);
    lock.ntUserMax = int32(row[10], lockColumns[10]);
    checkLock(lock);
    return lock;
}

StoredKey keyFromRow(std::span<const SqlValue> row)
{
    if (row.size() != keyColumns.size() && row.size() != keyColumns.size() - 1)
        throw FieldError("", "A key row has " + std::to_string(row.size()) + " columns, not " +
                                 std::to_string(keyColumns.size()));
    StoredKey key;
    key.slot = integerIn(row[0], keyColumns[0], 1, maxSlot);
    key.role = named(row[1], keyColumns[1], &locks::parseRole, "read, readwrite, user, safe1 or safe2");
    key.verifier.salt = blob(row[2], keyColumns[2]);
    key.verifier.iterations = static_cast<std::uint32_t>(
        integerIn(row[3], keyColumns[3], auth::defaultIterations, auth::maxIterations));
    key.verifier.storedKey = digest(row[4], keyColumns[4]);
    key.verifier.serverKey = digest(row[5], keyColumns[5]);
    if (row.size() == keyColumns.size() && !std::holds_alternative<std::monostate>(row[6]))
        key.digits =
            static_cast<int>(integerIn(row[6], keyColumns[6], static_cast<std::int64_t>(locks::minKeyDigits),
                                       static_cast<std::int64_t>(locks::maxKeyDigits)));
    checkVerifier(key.verifier);
    return key;
}

std::string describe(const SqlValue& value)
{
    struct Describe
    {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(double number) const
        {
            std::ostringstream text;
            text << number;
            return "the real number " + text.str();
        }
        std::string operator()(const std::string& text) const
        {
            const auto length = locks::utf8Length(text).value_or(text.size());
            return "text \"" + locks::visibleText(text, shownLength) + (length > shownLength ? "…" : "") +
                   "\" (" + std::to_string(length) + " characters)";
        }
        std::string operator()(const Blob& data) const
        {
            return "a blob of " + std::to_string(data.bytes.size()) + " bytes";
        }
    };
    return std::visit(Describe{}, value);
}

} // namespace yelk::store
