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
    // unlocked, as before.
    explicit SiteLock(const std::filesystem::path& site);
    ~SiteLock();
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace tavrel
