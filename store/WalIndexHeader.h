#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct sqlite3;

namespace yelk::store {

// The header of a store's WAL index: the shared memory through which SQLite's connections, in every
// process, learn of each other's commits. Every commit writes it anew (its change counter, last frame
// and checksums move), so while it reads as it did, no connection has finished a commit in between.
// It is read from the connection's own mapping of that memory (the VFS's xShmMap), so looking costs a
// comparison instead of a read transaction. The layout is SQLite's documented WAL-index format of
// version 3007000, which every SQLite since 3.7.0 shares with the others on one store; any other
// version, or no mapping, reads as unknown.
class WalIndexHeader
{
public:
    // One of the header's two 48-byte copies, as it lies in memory.
    using Copy = std::array<std::uint32_t, 12>;

    // Maps the header of db's main store. Call it once the connection has read in WAL mode, so that
    // the memory exists; where it cannot be mapped, the header stays unknown.
    void attach(sqlite3* db);
    bool attached() const { return m_words != nullptr; }

    // The header now; none when it cannot be told: not mapped, of another version, or being written
    // (a writer changes the second copy first, so the two differ until it is done).
    std::optional<Copy> read() const;

private:
    const volatile std::uint32_t* m_words = nullptr; // SQLite's mapping, unmapped when the connection closes
};

} // namespace yelk::store
