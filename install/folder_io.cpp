// The shared file and folder operations of the install (see folder_io.h).
#include "install/folder_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrel::install {

namespace fs = std::filesystem;

// Reads errno as it stands at the call, so nothing that may change it can come between the failing
// call and this one; a caller holding an error_code stores its value in errno first, as sync_tree
// does.
void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, std::string_view text, const std::string& path)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write " + path);
        }
        // A write may take only part of the text: if 3 of 10 bytes went out, the next pass writes
        // the remaining 7.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_small_file(int fd, const std::string& path)
{
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read " + path);
        }
        // Tested before the append, so the result is at most 4096 + 512 = 4608 bytes; a chunk read
        // beyond that is dropped.
        if (count == 0 || text.size() > 4096)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<fs::path> entries_of(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // An error midway ends the loop, and the entries gathered so far are returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

fs::file_type type_of(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

Fd lock_folder(const fs::path& folder)
{
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status{};
    // Owner and lock are checked on the open descriptor, so both concern the same folder even if
    // the path is renamed meanwhile. LOCK_NB gives up at once instead of waiting for another
    // holder.
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || status.st_uid != geteuid() ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Fd();
    // Fd cannot be copied or moved, so the descriptor is handed to a new one; the lock lasts while
    // it stays open.
    return Fd(fd.release());
}

}  // namespace tavrel::install
