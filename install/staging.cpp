// Staging siblings (see staging.h): made with mkdtemp beside the bundle, locked while this
// process stages into them, and synced file by file, nothing else of the filesystem, before the
// exchange.
#include "install/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/first_start_marker.h"
#include "install/folder_io.h"
#include "install/install_steps.h"
#include "install/sibling_names.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

// The staging sibling that this process holds locked while it stages into it, or keeps
// prepared for an install to come; -1 and an empty path when none. Released by the exchange, by
// the next staging, or by the end of the process.
int held_staging_fd = -1;

// Its path, never destroyed: the launcher links this file, and an exit from any thread must find
// no exit-time destructor and no static initialiser of it.
fs::path& held_staging_path()
{
    static fs::path* const path = new fs::path;
    return *path;
}

// Makes every file and folder under `staging` (and `staging` itself) durable. Only what the
// install wrote is flushed, not the rest of a filesystem that other programs share. The
// write-back of every file's data is started first, so that the syncs that follow wait for the
// disk about once rather than once per file; a symbolic link's target is written with its
// inode, which the sync of its folder makes durable.
void sync_tree(const fs::path& staging)
{
    std::vector<fs::path> files;
    std::vector<fs::path> folders{staging};
    std::error_code error;
    for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end;
         it.increment(error)) {
        const fs::file_type type = it->symlink_status(error).type();
        if (error)
            break;
        if (type == fs::file_type::directory)
            folders.push_back(it->path());
        else if (type == fs::file_type::regular)
            files.push_back(it->path());
    }
    if (error) {
        errno = error.value();
        fail("cannot list " + staging.string());
    }
    for (const fs::path& file : files) {
        Fd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
            fail("cannot sync " + file.string());
    }
    for (const fs::path& file : files) {
        Fd fd(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0 || fsync(fd.get()) != 0)
            fail("cannot sync " + file.string());
    }
    for (const fs::path& folder : folders)
        sync_folder(folder);
}

}  // namespace

void release_staging()
{
    if (held_staging_fd >= 0) {
        close(held_staging_fd);
        held_staging_fd = -1;
    }
    held_staging_path().clear();
}

bool hold_prepared_staging(const fs::path& staging)
{
    if (held_staging_fd >= 0 && held_staging_path() == staging)
        return true;
    Fd lock = lock_folder(staging);
    if (lock.get() < 0)
        return false;
    release_staging();
    held_staging_fd = lock.release();
    held_staging_path() = staging;
    return true;
}

fs::path held_staging()
{
    return held_staging_path();
}

fs::path create_staging_sibling(const fs::path& bundle, const std::string& identifier)
{
    release_staging();
    std::string name = (bundle.parent_path() / sibling_prefix(bundle)).string() + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        fail("cannot make a folder beside " + bundle.string());
    // Another process's clean-up may remove the new, empty folder before it is locked: the
    // staging then fails, and the running version stays.
    Fd lock(open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0 || flock(lock.get(), LOCK_EX) != 0)
        fail("cannot lock " + name);
    held_staging_fd = lock.release();
    held_staging_path() = name;
    const fs::path tag = fs::path(name) / staging_tag_name;
    Fd tag_fd(open(tag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (tag_fd.get() < 0)
        fail("cannot write " + tag.string());
    write_all(tag_fd.get(), staging_tag_text(identifier), tag);
    return name;
}

void remove_staging(const fs::path& staging)
{
    remove_locked_folder(staging);
    release_staging();
}

void seal_staged_bundle(const fs::path& staging)
{
    // The staging holds its whole bundle now, whose Info.plist says whose it is: the tag need
    // not go into the bundle.
    const fs::path tag = staging / staging_tag_name;
    if (unlink(tag.c_str()) != 0 && errno != ENOENT)
        fail("cannot remove " + tag.string());
    sync_tree(staging);
    install_step("staged-synced");
    write_first_start_marker(staging);
    install_step("marker-written");
}

}  // namespace tavrel::install
