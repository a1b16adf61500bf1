#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// What every part of the system says about a lock: its models, cells, key roles and the lock
// record, with their names, whether a role may write and what makes a key. No storage and no
// network here.
namespace yelk::locks {

enum class Model
{
    Classic,
    Ombrix
};
// How a classic lock is reached; second-model locks are always Standard.
enum class Interface
{
    Standard,
    Hid
};
// Classic locks hold Read and ReadWrite; second-model locks User, Safe1 and Safe2.
enum class KeyRole
{
    Read,
    ReadWrite,
    User,
    Safe1,
    Safe2
};
// The cells a component may write.
enum class Cell
{
    DataPartition,
    Counter,
    Timer,
    NtUser
};
// The cells a component may read: those it may write, the lock's identity and its most network seats.
enum class ReadableCell
{
    SerialNumber,
    SpecialId,
    DataPartition,
    Counter,
    Timer,
    NtUser,
    NtUserMax
};

// Capacity of the data partition, in characters (Unicode code points).
inline constexpr std::size_t dataPartitionCapacity = 256;

struct Lock
{
    std::int64_t slot = 0; // the lock's identity, never reused within a store
    Model model = Model::Classic;
    Interface interface = Interface::Standard;
    bool attached = true;
    std::string serialNumber; // UTF-8
    std::string specialId;
    std::string dataPartition;
    std::int32_t counter = 0;
    std::int32_t timer = 0;
    std::int32_t ntUser = 0;    // network seats: how many network sessions may hold the lock at once
    std::int32_t ntUserMax = 0; // the most network seats the lock can grant

    friend bool operator==(const Lock&, const Lock&) = default;
};

// A value for a writable cell: text for the data partition, an integer for the others.
using CellValue = std::variant<std::string, std::int32_t>;

// Whether the cell holds text: the identity and the data partition do, the others an integer.
constexpr bool holdsText(ReadableCell cell)
{
    return cell == ReadableCell::SerialNumber || cell == ReadableCell::SpecialId ||
           cell == ReadableCell::DataPartition;
}

// The cell's value in the lock record.
inline CellValue cellValue(const Lock& lock, ReadableCell cell)
{
    switch (cell) {
    case ReadableCell::SerialNumber:
        return lock.serialNumber;
    case ReadableCell::SpecialId:
        return lock.specialId;
    case ReadableCell::DataPartition:
        return lock.dataPartition;
    case ReadableCell::Counter:
        return lock.counter;
    case ReadableCell::Timer:
        return lock.timer;
    case ReadableCell::NtUser:
        return lock.ntUser;
    case ReadableCell::NtUserMax:
        return lock.ntUserMax;
    }
    return {};
}

// Whether a key of the role, on its own, lets its holder write cells: the read/write key of a
// classic lock and the user key of a second-model lock. The safe keys only go with the user key.
constexpr bool canWrite(KeyRole role)
{
    return role == KeyRole::ReadWrite || role == KeyRole::User;
}

// Where a write comes from: a component on the computer the lock is attached to, or a session of a
// lock server.
enum class Reach
{
    Local,
    Network
};

// Whether the holder of the keys of grantedRoles (the lock's keys that the holder presented and the
// lock accepted), writing from reach, may write cell of a lock of model. Locally a classic lock's
// read/write key writes every cell; a second-model lock's user key writes its cells but the network
// seats, which need the two safe keys beside it. Over the network no key writes the network seats:
// they are the lock owner's to set, on the lock's own computer, never a seat holder's.
bool mayWrite(Model model, Cell cell, std::span<const KeyRole> grantedRoles, Reach reach);

// Names of the enumerations as the store, the protocol and the admin tool spell them ("classic",
// "hid", "readwrite").
std::string_view modelName(Model model);
std::string_view interfaceName(Interface interface);
std::string_view roleName(KeyRole role);
// A lock's kind as messages name it: "classic standard", "classic HID" or "ombrix".
std::string kindName(Model model, Interface interface);
std::optional<Model> parseModel(std::string_view name);
std::optional<Interface> parseInterface(std::string_view name);
std::optional<KeyRole> parseRole(std::string_view name);
// The key roles a lock of the model has.
std::span<const KeyRole> rolesOf(Model model);

// New keys are 16 to 64 hexadecimal digits: 64 bits at least, too many to guess. Keys set before
// this rule may be shorter, and still open their locks. Keys compare as exact text.
inline constexpr std::size_t minKeyDigits = 16;
inline constexpr std::size_t maxKeyDigits = 64;
bool isValidKey(std::string_view key);

} // namespace yelk::locks
