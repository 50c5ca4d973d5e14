// The small file and folder operations that the install's steps share: failing with the
// system's reason, a descriptor that closes itself, whole writes and bounded reads, listing a
// folder without following links, and locking a folder of this user.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::install {

// Throws std::system_error with errno and `what`.
[[noreturn]] void fail(const std::string& what);

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Writes all of `text`, through EINTR; fails naming `path` otherwise.
void write_all(int fd, std::string_view text, const std::string& path);

// Reads a small file to its end, or its first 4 KiB and a little more: markers and tags are a
// line long, and nothing larger is one of ours. Fails naming `path`.
std::string read_small_file(int fd, const std::string& path);

// The names in a folder, without following a link; empty when it cannot be listed.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder);

// The type of `path` itself, a link not followed; not_found (or none) when it cannot be read.
std::filesystem::file_type type_of(const std::filesystem::path& path);

// The folder, opened without following a link and locked; an Fd of -1 when it is not a folder
// of this user or another process holds it.
Fd lock_folder(const std::filesystem::path& folder);

}  // namespace tavrel::install
