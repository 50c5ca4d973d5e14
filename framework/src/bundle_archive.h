// The staging of a downloaded (and already verified) update: its archive extracted into a hidden
// sibling of the bundle, and the extracted bundle checked before it may replace the running one.
// Archive format: a gzip-compressed POSIX tar whose entries are relative to the bundle folder
// (they start with Contents/): regular files, folders, and symbolic links that stay inside.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::update {

struct ArchiveLoad;

// Extracts `archive` into the empty folder `destination`, keeping permission bits (never set-id
// bits) and no owners. Refuses, before anything of the offending entry is written, an entry with
// an absolute path, a ".." or "." component, a path outside Contents/, a link that points out
// of the bundle, a hard link, a device file, a FIFO, a socket, or a name given twice. Returns
// the reason as one sentence, or an empty string when every entry was extracted. Loads
// libarchive at its first call (archive_library.h); without it, nothing is extracted and the
// reason says so.
std::string extract_bundle_archive(const std::filesystem::path& archive,
                                   const std::filesystem::path& destination);

// The same with the outcome of a given load of libarchive (load_archive_library).
std::string extract_bundle_archive(const ArchiveLoad& libarchive,
                                   const std::filesystem::path& archive,
                                   const std::filesystem::path& destination);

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
