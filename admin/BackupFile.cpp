#include "admin/BackupFile.h"

#include "admin/KeyInput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace yelk::admin {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void failWriting(const fs::path& target, const std::string& what)
{
    throw store::StoreError("Cannot write the backup " + target.string() + ": " + what + ": " +
                            std::strerror(errno));
}

// Renaming onto the store, or onto its journal or shared-memory file, would pull them from under
// every open connection.
void refuseStoreFiles(const fs::path& store, const fs::path& target)
{
    const fs::path meant = fs::weakly_canonical(fs::absolute(target));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = store.string() + suffix;
        std::error_code absent;
        if (meant == fs::weakly_canonical(fs::absolute(file)) || fs::equivalent(target, file, absent))
            throw InputError(target.string() +
                             " is a file of the lock store itself; name another file for the backup");
    }
}

// The temporary copy: when the object goes, its descriptor is closed and, unless it was renamed
// into place, the file removed. The descriptor outlives the SQLite connection that writes the copy,
// so closing it drops no lock SQLite holds on the file.
class TemporaryFile
{
public:
    explicit TemporaryFile(const fs::path& target) : m_name(target.string() + ".tmp-XXXXXX")
    {
        m_fd = ::mkstemp(m_name.data()); // mode 0600, and never an existing file
        if (m_fd < 0)
            failWriting(target, "cannot create a file beside it");
    }
    ~TemporaryFile()
    {
        ::close(m_fd);
        if (!m_renamed)
            ::unlink(m_name.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    fs::path path() const { return m_name; }
    int fd() const { return m_fd; }
    void renamed() { m_renamed = true; }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_renamed = false;
};

} // namespace

void writeBackup(const store::LockStore& store, const fs::path& target, bool replace)
{
    refuseStoreFiles(store.path(), target);
    if (!replace && fs::exists(fs::symlink_status(target)))
        throw InputError("There is already a file at " + target.string() + "; give --force to replace it");

    TemporaryFile copy(target);
    store.backup(copy.path());
    if (::fsync(copy.fd()) != 0)
        failWriting(target, "cannot flush the copy to disk");
    // Without --force, a file made meanwhile at target is not replaced either.
    if (::renameat2(AT_FDCWD, copy.path().c_str(), AT_FDCWD, target.c_str(),
                    replace ? 0 : RENAME_NOREPLACE) != 0)
        failWriting(target, "cannot rename the finished copy into place");
    copy.renamed();

    // The rename is on disk once the folder is.
    const fs::path folder = fs::absolute(target).parent_path();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0 || ::fsync(folderFd) != 0) {
        const int error = errno;
        if (folderFd >= 0)
            ::close(folderFd);
        errno = error;
        failWriting(target, "cannot flush its folder to disk");
    }
    ::close(folderFd);
}

} // namespace yelk::admin
