// The lock that publish, renew, rotate-key and prune hold on the site folder: each of them reads
// the feed (or what it names) and writes from it, so two at once would both extend the same feed
// and the second would drop what the first published, or prune would remove what a publish that
// runs beside it has just written.
#pragma once

#include <filesystem>

namespace tavrel {

class SiteLock {
public:
    // Locks `site` (an existing folder) for the object's life. Throws std::runtime_error when
    // it is no folder or another tavrel-pack holds it; a file system without locks is used
    // unlocked, as before. With `make_missing` (publish, which starts a site), a site folder
    // that does not exist yet is made when its parent folder exists, and removed again at the
    // end while it is still empty (the publish failed before it wrote anything).
    explicit SiteLock(const std::filesystem::path& site, bool make_missing = false);
    ~SiteLock();
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

private:
    int fd_ = -1;
    std::filesystem::path made_;
};

}  // namespace tavrel
