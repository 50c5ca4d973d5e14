// The site folder's lock (see site_lock.h): an flock on the folder itself.
#include "tools/pack/site_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tools/pack/file_io.h"

namespace tavrel {

SiteLock::SiteLock(const std::filesystem::path& site, bool make_missing)
{
    std::error_code error;
    if (make_missing && !std::filesystem::exists(std::filesystem::symlink_status(site, error))) {
        const std::filesystem::path parent =
            site.parent_path().empty() ? std::filesystem::path(".") : site.parent_path();
        if (!std::filesystem::is_directory(parent, error))
            throw std::runtime_error("the site directory " + site.string() +
                                     " does not exist, nor does its parent folder " +
                                     parent.string());
        if (::mkdir(site.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make the site directory " + site.string() + ": " +
                                     system_error_text());
        made_ = site;
    }
    if (!std::filesystem::is_directory(site, error))
        throw std::runtime_error("the site directory " + site.string() + " does not exist");
    fd_ = ::open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open the site directory " + site.string() + ": " +
                                 system_error_text());
    // Only another holder is a refusal. A file system without locks (some network ones) is
    // published into as before.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd_);
        throw std::runtime_error("another tavrel-pack is writing into " + site.string() +
                                 " (publish, renew, rotate-key or prune); run this again once it "
                                 "has finished");
    }
}

SiteLock::~SiteLock()
{
    ::close(fd_);
    if (!made_.empty())
        ::rmdir(made_.c_str());  // only while empty: a site published into stays
}

}  // namespace tavrel
