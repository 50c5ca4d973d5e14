// File reading, atomic file writing and the staging directory a bundle is built in. Temporary
// names are made by mkstemp/mkdtemp in the destination's own directory, so the final rename
// never crosses a file system and cannot leave half a file at the destination.
#include "tools/pack/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "tools/pack/interruption.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + system_error_text());
}

// A name pattern for mkstemp/mkdtemp: a hidden sibling of `destination`.
std::string temporary_pattern(const fs::path& destination)
{
    fs::path directory = destination.parent_path();
    if (directory.empty())
        directory = ".";
    return (directory / ("." + destination.filename().string() + ".tmp-XXXXXX")).string();
}

// Closes a descriptor and unlinks its temporary file unless the file has been renamed away.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool renamed = false;

    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!renamed)
            ::unlink(path.c_str());
    }
};

void write_all(int fd, std::span<const char> content, const std::string& name)
{
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            fail("cannot write " + name);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string system_error_text()
{
    return std::strerror(errno);
}

std::vector<char> read_file(const fs::path& path)
{
    // Without waiting: a FIFO would hold the open until a writer came, and a stop signal
    // would not end it. Only a regular file is read, on which O_NONBLOCK changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + path.string());
    std::vector<char> content;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path.string() + " is not a regular file");
    }
    char buffer[65536];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        content.insert(content.end(), buffer, buffer + got);
    }
    int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok)
        fail("cannot read " + path.string());
    return content;
}

mode_t file_mode(const fs::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        fail("cannot examine " + path.string());
    return status.st_mode & 07777;
}

void write_file_atomically(const fs::path& path, std::span<const char> content, mode_t mode)
{
    // The rename below would put a regular file in place of a device, a FIFO, a symbolic link
    // (not the file it names) or an empty directory.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw std::runtime_error(path.string() + " exists and is not a regular file; tavrel-pack "
                                 "writes only regular files");
    TemporaryFile file{temporary_pattern(path)};
    file.fd = ::mkstemp(file.path.data());
    if (file.fd < 0) {
        file.renamed = true;  // nothing was created
        fail("cannot create a file in the directory of " + path.string());
    }
    write_all(file.fd, content, path.string());
    // fchmod is not subject to the umask, so the run bits come out exactly as asked.
    if (::fchmod(file.fd, mode) != 0)
        fail("cannot set the permissions of " + path.string());
    if (::fsync(file.fd) != 0)
        fail("cannot write " + path.string());
    if (::close(file.fd) != 0) {
        file.fd = -1;
        fail("cannot write " + path.string());
    }
    file.fd = -1;
    throw_if_interrupted();  // a stop signal leaves the earlier file as it was
    if (::rename(file.path.c_str(), path.c_str()) != 0)
        fail("cannot write " + path.string());
    file.renamed = true;
}

StagingDirectory::StagingDirectory(const fs::path& destination) : destination_(destination)
{
    std::string pattern = temporary_pattern(destination);
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot create a directory beside " + destination.string());
    path_ = pattern;
    // A file system without locks (some network and FUSE ones) builds the bundle unguarded.
    lock_fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ >= 0)
        ::flock(lock_fd_, LOCK_EX | LOCK_NB);
}

StagingDirectory::~StagingDirectory()
{
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
    if (!committed_) {
        std::error_code ignored;  // best effort while an error is already on its way out
        fs::remove_all(path_, ignored);
    }
}

void StagingDirectory::commit(bool replace)
{
    throw_if_interrupted();  // a stop signal leaves no bundle and the earlier one in place
    if (::chmod(path_.c_str(), 0755) != 0)  // mkdtemp made it private to its owner
        fail("cannot set the permissions of " + destination_.string());
    if (::rename(path_.c_str(), destination_.c_str()) == 0) {
        committed_ = true;
        return;
    }
    if (!replace || (errno != ENOTEMPTY && errno != EEXIST))
        fail("cannot move the bundle to " + destination_.string());
    // A bundle that another tavrel-pack has just moved into place and still works in (its
    // training run writes the archive and the launcher) is not replaced under it.
    int old_fd = ::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (old_fd < 0)
        fail("cannot open " + destination_.string());
    if (::flock(old_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(old_fd);
        throw std::runtime_error(destination_.string() + " is still being built by another "
                                 "tavrel-pack; nothing was changed");
    }
    struct OldLock {
        int fd;
        ~OldLock() { ::close(fd); }
    } old_lock{old_fd};
    // Park the old directory under a temporary name first, so that a failure leaves it intact.
    std::string parked = temporary_pattern(destination_);
    if (::mkdtemp(parked.data()) == nullptr)
        fail("cannot create a directory beside " + destination_.string());
    fs::path old = fs::path(parked) / "old";
    if (::rename(destination_.c_str(), old.c_str()) != 0) {
        int saved = errno;
        ::rmdir(parked.c_str());
        errno = saved;
        fail("cannot move the old " + destination_.string() + " aside");
    }
    if (::rename(path_.c_str(), destination_.c_str()) != 0) {
        int saved = errno;
        ::rename(old.c_str(), destination_.c_str());
        ::rmdir(parked.c_str());
        errno = saved;
        fail("cannot move the bundle to " + destination_.string());
    }
    committed_ = true;
    // The new bundle is in place, so a leftover old copy is worth a warning, not a failure.
    std::error_code error;
    fs::remove_all(parked, error);
    if (error)
        std::fprintf(stderr, "tavrel-pack: warning: could not remove the replaced bundle at %s: %s\n",
                     parked.c_str(), error.message().c_str());
}

}  // namespace tavrel
