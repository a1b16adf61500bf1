#pragma once

#include <filesystem>

namespace yelk::store {

// Whether entries of a folder were created, removed or renamed since it was last asked, told by the
// kernel (inotify) so that asking costs one read that finds nothing. Where the watch cannot be set up
// or was lost (the folder itself removed, too many events), the answer is always "maybe".
class FolderWatch
{
public:
    explicit FolderWatch(const std::filesystem::path& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool changedSinceAsked();

private:
    void lose() noexcept;

    int m_descriptor = -1;
};

} // namespace yelk::store
