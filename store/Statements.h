#pragma once

#include <cstddef>

// Every statement a store connection keeps prepared, by name. The SQL comes from the name alone, so a
// statement cannot be cached under another's place: the compiler refuses a name given twice in
// sqlOf, and warns (an error in our builds) about one it leaves out.
namespace yelk::store {

enum class Statement
{
    ReadFormat,
    CountTables,
    ReadDataVersion,
    // Reads of locks and keys
    SelectLock,
    SelectLocks,
    SelectFirstAttached,
    SelectWriteState,
    SelectVerifier,
    SelectKeySalt,
    SelectKeyDigits,
    // Reads of one cell with the lock's attachment, one per readable cell
    SelectSerialNumber,
    SelectSpecialId,
    SelectDataPartition,
    SelectCounter,
    SelectTimer,
    SelectNtUser,
    SelectNtUserMax,
    // Cell writes of the emulated hardware, one per writable cell
    UpdateDataPartition,
    UpdateCounter,
    UpdateTimer,
    UpdateNtUser,
    // Provisioning
    InsertLock,
    ReplaceKey,
    UpdateLockRow,
    UpdateAttached,
    DeleteLock,
    // Restore
    SelectKeys,
    DeleteAllLocks,
    InsertLockWithSlot,
    RaiseSequence,
    InsertSequence,

    Count // not a statement: how many there are
};

inline constexpr std::size_t statementCount = static_cast<std::size_t>(Statement::Count);

#define YELK_LOCK_COLUMNS                                                                                    \
    "slot, model, interface, attached, serial_number, special_id, data_partition, counter, timer, nt_user, " \
    "nt_user_max"

// A component shows one property at a time: it reads that cell alone, with what tells a lock
// detached (attached = 0) from one removed (no row).
#define YELK_SELECT_CELL(column) "SELECT attached, " column " FROM locks WHERE slot = ?1"

constexpr const char* sqlOf(Statement statement)
{
    switch (statement) {
    case Statement::ReadFormat:
        return "PRAGMA user_version";
    case Statement::CountTables:
        return "SELECT count(*) FROM sqlite_master";
    case Statement::ReadDataVersion:
        return "PRAGMA data_version";
    case Statement::SelectLock:
        return "SELECT " YELK_LOCK_COLUMNS " FROM locks WHERE slot = ?1";
    case Statement::SelectLocks:
        return "SELECT " YELK_LOCK_COLUMNS " FROM locks ORDER BY slot";
    case Statement::SelectFirstAttached:
        return "SELECT " YELK_LOCK_COLUMNS " FROM locks WHERE model = ?1 AND attached = 1 "
               "AND slot > ?2 AND (?3 IS NULL OR interface = ?3) ORDER BY slot LIMIT 1";
    case Statement::SelectWriteState:
        return "SELECT attached, nt_user_max FROM locks WHERE slot = ?1";
    case Statement::SelectVerifier:
        return "SELECT salt, iterations, stored_key, server_key FROM lock_keys WHERE slot = ?1 AND role = ?2";
    case Statement::SelectKeySalt:
        // The oldest verifier's salt, which a store's new keys take too.
        return "SELECT salt FROM lock_keys ORDER BY slot, role LIMIT 1";
    case Statement::SelectKeyDigits:
        return "SELECT key_digits FROM lock_keys WHERE slot = ?1 AND role = ?2";
    case Statement::SelectSerialNumber:
        return YELK_SELECT_CELL("serial_number");
    case Statement::SelectSpecialId:
        return YELK_SELECT_CELL("special_id");
    case Statement::SelectDataPartition:
        return YELK_SELECT_CELL("data_partition");
    case Statement::SelectCounter:
        return YELK_SELECT_CELL("counter");
    case Statement::SelectTimer:
        return YELK_SELECT_CELL("timer");
    case Statement::SelectNtUser:
        return YELK_SELECT_CELL("nt_user");
    case Statement::SelectNtUserMax:
        return YELK_SELECT_CELL("nt_user_max");
    // Each changes an attached lock only, and the network user count only within the lock's maximum,
    // so the common write is a single UPDATE.
    case Statement::UpdateDataPartition:
        return "UPDATE locks SET data_partition = ?2 WHERE slot = ?1 AND attached = 1";
    case Statement::UpdateCounter:
        return "UPDATE locks SET counter = ?2 WHERE slot = ?1 AND attached = 1";
    case Statement::UpdateTimer:
        return "UPDATE locks SET timer = ?2 WHERE slot = ?1 AND attached = 1";
    case Statement::UpdateNtUser:
        return "UPDATE locks SET nt_user = ?2 WHERE slot = ?1 AND attached = 1 AND ?2 BETWEEN 0 AND "
               "nt_user_max";
    // The lock's columns but its slot, in the order of YELK_LOCK_COLUMNS.
    case Statement::InsertLock:
        return "INSERT INTO locks (model, interface, attached, serial_number, special_id, data_partition, "
               "counter, timer, nt_user, nt_user_max) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    case Statement::ReplaceKey:
        return "INSERT OR REPLACE INTO lock_keys (slot, role, salt, iterations, stored_key, server_key, "
               "key_digits) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    case Statement::UpdateLockRow:
        return "UPDATE locks SET serial_number = ?2, special_id = ?3, data_partition = ?4, counter = ?5, "
               "timer = ?6, nt_user = ?7, nt_user_max = ?8 WHERE slot = ?1";
    case Statement::UpdateAttached:
        return "UPDATE locks SET attached = ?2 WHERE slot = ?1";
    case Statement::DeleteLock:
        return "DELETE FROM locks WHERE slot = ?1";
    case Statement::SelectKeys:
        return "SELECT slot, role, salt, iterations, stored_key, server_key FROM lock_keys";
    case Statement::DeleteAllLocks:
        return "DELETE FROM locks";
    // Restore writes the backup's rows, checked, as they are, slots included.
    case Statement::InsertLockWithSlot:
        return "INSERT INTO locks (" YELK_LOCK_COLUMNS
               ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
    // The slot sequence never goes back: a slot used in the store or in the backup is not given out again.
    case Statement::RaiseSequence:
        return "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'locks'";
    case Statement::InsertSequence:
        return "INSERT INTO sqlite_sequence (name, seq) VALUES ('locks', ?1)";
    case Statement::Count:
        break;
    }
    return nullptr;
}

#undef YELK_LOCK_COLUMNS
#undef YELK_SELECT_CELL

// Every name below Count has its SQL: a case that falls through to the end would be caught here.
static_assert(
    [] {
        for (std::size_t i = 0; i < statementCount; ++i) {
            if (!sqlOf(static_cast<Statement>(i)))
                return false;
        }
        return true;
    }(),
    "every statement has its SQL");

} // namespace yelk::store
