#include "store/WalIndexHeader.h"

#include <sqlite3.h>

#include <atomic>

namespace yelk::store {

namespace {

constexpr std::uint32_t formatVersion = 3007000;
constexpr int regionSize = 32768; // the size every SQLite maps the WAL index in

} // namespace

void WalIndexHeader::attach(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return;
    // Not extending: the connection has the region mapped already, and this only asks for its address.
    volatile void* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, regionSize, 0, &region) != SQLITE_OK)
        return;
    m_words = static_cast<const volatile std::uint32_t*>(region);
}

std::optional<WalIndexHeader::Copy> WalIndexHeader::read() const
{
    if (!m_words)
        return std::nullopt;
    // In the order SQLite's own readers use: the first copy, then the second, which the writer wrote
    // before the first.
    Copy first;
    Copy second;
    for (std::size_t word = 0; word < first.size(); ++word)
        first[word] = m_words[word];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t word = 0; word < second.size(); ++word)
        second[word] = m_words[second.size() + word];
    if (first != second || first[0] != formatVersion)
        return std::nullopt;
    return first;
}

} // namespace yelk::store
