// The staging of a downloaded (and already verified) update: its archive extracted into a hidden
// sibling of the bundle, and the extracted bundle checked before it may replace the running one.
// Archive format: a gzip-compressed POSIX tar whose entries are relative to the bundle folder
// (they start with Contents/): regular files, folders, and symbolic links that stay inside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrel::update {

struct ArchiveLoad;

// What an extraction may create.
struct ExtractionLimits {
    // The most bytes of regular files' content, all together; an entry that would pass it is
    // refused with `beyond_content` before anything of it is written.
    std::uint64_t content_bytes = UINT64_MAX;
    std::string beyond_content = "The update's archive expands to more than it may.";
    // The write bits for group and others (of 022) that extracted files and folders may have:
    // those of the bundle folder, which the staged folder takes. Any other write bit is dropped.
    mode_t shared_write = 0;
};

// Extracts `archive` into the empty folder `destination`, keeping permission bits (never set-id
// bits, and write bits for group and others only as `limits` allows) and no owners. Refuses,
// before anything of the offending entry is written, an entry with an absolute path, a ".." or
// "." component, a path outside Contents/, a link that points out of the bundle, a hard link, a
// device file, a FIFO, a socket, a name given twice, or content beyond the limit. Returns the
// reason as one sentence, or an empty string when every entry was extracted. Loads libarchive at
// its first call (archive_library.h); without it, nothing is extracted and the reason says so.
std::string extract_bundle_archive(const std::filesystem::path& archive,
                                   const std::filesystem::path& destination,
                                   const ExtractionLimits& limits = {});

// The same with the outcome of a given load of libarchive (load_archive_library).
std::string extract_bundle_archive(const ArchiveLoad& libarchive,
                                   const std::filesystem::path& archive,
                                   const std::filesystem::path& destination,
                                   const ExtractionLimits& limits = {});

// Drops the write bits for group and others that `shared_write` does not allow from every file
// and folder under `destination`: an extraction masks each entry before it writes it, but the
// disk writer makes the folders that an archive leaves out with the process's umask, and a
// version assembled from parts takes its modes from elsewhere. Nobody else can reach them yet:
// a staging folder is private until it is sealed.
void drop_shared_write(const std::filesystem::path& destination, mode_t shared_write);

struct ExpectedBundle {
    std::string identifier;       // the running bundle's CFBundleIdentifier
    std::string version;          // the offered CFBundleVersion
    std::string running_version;  // the running bundle's CFBundleVersion
};

// Checks an extracted bundle: the same identifier, the offered version, newer than the running
// one, and a launcher (Contents/MacOS/CFBundleExecutable) that is executable, built for the
// processor of the running launcher and has its configuration area, holding a block that the
// launcher's parser reads. Returns the reason it may not be installed, or an empty string.
std::string check_staged_bundle(const std::filesystem::path& staged, const ExpectedBundle& expected);

// Checks the bundle that the exchange is to replace, as it is now: it must still hold the same
// application at a version older than the offered one. While this copy ran, the user or another
// copy of the application may have put a newer version, or another folder, at its path.
// Returns the reason it may not be replaced, or an empty string.
std::string check_bundle_to_replace(const std::filesystem::path& bundle, const ExpectedBundle& expected);

}  // namespace tavrel::update
