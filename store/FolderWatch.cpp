#include "store/FolderWatch.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace yelk::store {

FolderWatch::FolderWatch(const std::filesystem::path& folder)
    : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (m_descriptor < 0)
        return;
    const std::filesystem::path watched = folder.empty() ? std::filesystem::path(".") : folder;
    constexpr std::uint32_t entriesChanged =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    if (::inotify_add_watch(m_descriptor, watched.c_str(), entriesChanged) < 0)
        lose();
}

FolderWatch::~FolderWatch()
{
    lose();
}

bool FolderWatch::changedSinceAsked()
{
    if (m_descriptor < 0)
        return true;
    bool changed = false;
    alignas(inotify_event) std::array<char, 4096> events;
    for (;;) {
        const ssize_t size = ::read(m_descriptor, events.data(), events.size());
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return changed;
        if (size <= 0) {
            lose();
            return true;
        }
        changed = true;
        for (ssize_t at = 0; at < size;) {
            inotify_event event;
            std::memcpy(&event, events.data() + at, sizeof event);
            // The folder went away, or events were dropped: nothing more can be told.
            if (event.mask & (IN_IGNORED | IN_Q_OVERFLOW)) {
                lose();
                return true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

void FolderWatch::lose() noexcept
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

} // namespace yelk::store
