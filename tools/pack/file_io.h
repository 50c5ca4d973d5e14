// Whole-file reads and writes for tavrel-pack. Outputs appear complete or not at all: each is
// written to a temporary file beside its destination and renamed into place at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrel {

// The whole content of a regular file. Throws std::runtime_error naming the file on failure.
std::vector<char> read_file(const std::filesystem::path& path);

// The permission bits (run bits included) of an existing file.
mode_t file_mode(const std::filesystem::path& path);

// Writes `content` to `path` with permission bits `mode`, replacing a regular file there; any
// other kind of file at `path` (device, FIFO, symbolic link, directory) is refused. On failure
// throws std::runtime_error and leaves no file behind (an old file at `path` stays untouched).
void write_file_atomically(const std::filesystem::path& path, std::span<const char> content,
                           mode_t mode);

// A new, empty directory beside `destination` that is removed with everything in it when the
// guard goes away, unless commit() has renamed it to `destination` first.
class StagingDirectory {
public:
    explicit StagingDirectory(const std::filesystem::path& destination);
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Moves the staged directory to the destination. With `replace`, a directory already at
    // the destination is replaced (and removed only once the new one is in place), unless
    // another tavrel-pack still holds it (the bundle it is training in, say).
    void commit(bool replace);

private:
    std::filesystem::path destination_;
    std::filesystem::path path_;
    bool committed_ = false;
    // Open with an exclusive flock for the object's life: the lock goes with the directory when
    // it is renamed, so that the bundle stays ours until this tavrel-pack has finished with it.
    int lock_fd_ = -1;
};

// The error text of the last failed system call, for messages: "No such file or directory".
std::string system_error_text();

}  // namespace tavrel
