// The first-start marker (see first_start_marker.h): written and synced before the exchange, so a
// new version is never live without it; replaced by the removal marker (synced) before the
// previous version is removed, so a roll back never finds a half-removed folder, and removed only
// once that folder is gone, so a removal cut short is finished by a later start without a
// listing of the folder.
#include "install/first_start_marker.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/folder_io.h"
#include "install/install_steps.h"
#include "install/sibling_names.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view attempted_line = "attempted\n";
constexpr std::string_view previous_key = "previous=";
constexpr std::string_view removing_key = "removing=";
// The removal marker, written with the first-start marker when the staged version is sealed and
// renamed over it once the new version has started: recording that start takes no new file or
// block, which a disk that the update has filled could not give.
constexpr const char* next_marker_name = prepared_removal_marker_name;

// The marker that this process holds locked (a first start's, or a removal marker), and the
// Contents folder that holds it, through which it is replaced and removed: an install may have
// exchanged another version into the bundle's path meanwhile, whose marker is not this one. -1
// when none. Held until confirm_first_start replaces it, finish_previous_removal removes it, or
// the end of the process releases the lock. The mutex orders the launcher's removal thread and
// an install's confirmation.
std::mutex marker_mutex;
int held_marker = -1;
int held_marker_folder = -1;

void release_marker()
{
    if (held_marker >= 0)
        close(held_marker);
    if (held_marker_folder >= 0)
        close(held_marker_folder);
    held_marker = held_marker_folder = -1;
}

// Joined as text: a start reads the marker before anything else, and the general path parser
// costs more than that whole read.
std::string contents_of(const std::string& bundle)
{
    return bundle + "/Contents";
}

std::string marker_path(const std::string& bundle)
{
    return contents_of(bundle) + "/" + first_start_marker_name;
}

// The sibling that a marker's line `key`NAME names, when the name is one of ours.
fs::path sibling_from_marker(const fs::path& bundle, std::string_view text, std::string_view key)
{
    if (!text.starts_with(key))
        return {};
    text.remove_prefix(key.size());
    const std::string name(text.substr(0, text.find('\n')));
    if (!is_sibling_name(bundle, name))
        return {};
    return bundle.parent_path() / name;
}

// The previous version that a first-start marker names.
fs::path previous_from_marker(const fs::path& bundle, std::string_view text)
{
    return sibling_from_marker(bundle, text, previous_key);
}

fs::path read_marker_previous(const fs::path& bundle)
{
    Fd marker(open(marker_path(bundle).c_str(), O_RDONLY | O_CLOEXEC));
    if (marker.get() < 0)
        return {};
    return previous_from_marker(bundle, read_small_file(marker.get(), marker_path(bundle)));
}

bool is_bundle_folder(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / "Contents" / "Info.plist", error);
}

bool owned_by_user(const fs::path& path)
{
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 && status.st_uid == geteuid();
}

// The held marker's text, read from its start.
std::string read_held_marker(const std::string& bundle)
{
    if (lseek(held_marker, 0, SEEK_SET) != 0)
        fail("cannot read " + marker_path(bundle));
    return read_small_file(held_marker, marker_path(bundle));
}

// Removes the held marker from the folder that holds it (durably) and lets go of it.
void drop_held_marker(const std::string& bundle)
{
    if (unlinkat(held_marker_folder, first_start_marker_name, 0) != 0 && errno != ENOENT)
        fail("cannot remove " + marker_path(bundle));
    unlinkat(held_marker_folder, next_marker_name, 0);  // the prepared removal marker
    if (fsync(held_marker_folder) != 0)
        fail("cannot sync " + contents_of(bundle));
    release_marker();
}

// True when `fd` is the file at `path`: a lock taken on it then guards the marker at the path.
bool still_at(int fd, const std::string& path)
{
    struct stat opened{};
    struct stat current{};
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &current) == 0 &&
           opened.st_dev == current.st_dev && opened.st_ino == current.st_ino;
}

// The part of a start that finds a marker, opened as `opened`; nullopt when the locked file is
// no longer the marker and the start should look again.
std::optional<FirstStart> begin_marked_start(const std::string& bundle_text, const std::string& marker,
                                             int opened)
{
    Fd fd(opened);
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return FirstStart{FirstStart::State::attempt_in_progress, {}};
        fail("cannot lock " + marker);
    }
    if (!still_at(fd.get(), marker))
        return std::nullopt;
    Fd folder(open(contents_of(bundle_text).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        fail("cannot open " + contents_of(bundle_text));
    const std::lock_guard lock(marker_mutex);
    release_marker();
    held_marker = fd.release();
    held_marker_folder = folder.release();

    const fs::path bundle(bundle_text);
    const std::string text = read_held_marker(bundle_text);
    if (text.starts_with(removing_key)) {
        const fs::path previous = sibling_from_marker(bundle, text, removing_key);
        if (previous.empty()) {
            drop_held_marker(bundle_text);
            return FirstStart{};
        }
        return FirstStart{FirstStart::State::removal_unfinished, previous};
    }
    const fs::path previous = previous_from_marker(bundle, text);
    if (previous.empty() || !is_bundle_folder(previous)) {
        // Nothing to return to: this version is the only one there is.
        drop_held_marker(bundle_text);
        return FirstStart{};
    }
    if (text.find(attempted_line) != std::string::npos)
        return FirstStart{FirstStart::State::failed_before, previous};
    if (lseek(held_marker, 0, SEEK_END) < 0)
        fail("cannot write " + marker);
    write_all(held_marker, attempted_line, marker);
    if (fdatasync(held_marker) != 0)
        fail("cannot sync " + marker);
    install_step("first-start-marked");
    return FirstStart{FirstStart::State::first_attempt, previous};
}

}  // namespace

void write_first_start_marker(const fs::path& staging)
{
    const std::string name = staging.filename().string();
    const std::string marker = marker_path(staging);
    const std::string next = contents_of(staging) + "/" + next_marker_name;
    for (const auto& [path, text] : {std::pair{marker, std::string(previous_key) + name + "\n"},
                                     std::pair{next, std::string(removing_key) + name + "\n"}}) {
        Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            fail("cannot write " + path);
        write_all(fd.get(), text, path);
        if (fsync(fd.get()) != 0)
            fail("cannot sync " + path);
    }
    sync_folder(contents_of(staging));
}

bool marker_names(const fs::path& bundle, const fs::path& previous)
{
    return !previous.empty() && read_marker_previous(bundle) == previous;
}

FirstStart begin_start(const std::string& bundle)
{
    const std::string marker = marker_path(bundle);
    // A holder that replaces or removes the marker does so before it lets go: a lock taken on a
    // file that is no longer at the path is tried again on what is there now.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = open(marker.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return {};
            fail("cannot open " + marker);
        }
        if (std::optional<FirstStart> start = begin_marked_start(bundle, marker, fd))
            return *start;
    }
    return {FirstStart::State::attempt_in_progress, {}};
}

namespace {

// The removal marker for `previous`, open and locked, beside the held marker: the one the seal
// prepared when it holds that text, else written now (a version installed before markers were
// prepared, or a confirmation cut short while it wrote one). Throws std::system_error.
Fd removal_marker(const std::string& bundle, const fs::path& previous)
{
    const std::string path = contents_of(bundle) + "/" + next_marker_name;
    const std::string text = std::string(removing_key) + previous.filename().string() + "\n";
    Fd prepared(openat(held_marker_folder, next_marker_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (prepared.get() >= 0 && read_small_file(prepared.get(), path) == text &&
        flock(prepared.get(), LOCK_EX | LOCK_NB) == 0)
        return Fd(prepared.release());
    Fd next(openat(held_marker_folder, next_marker_name,
                   O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (next.get() < 0 || flock(next.get(), LOCK_EX | LOCK_NB) != 0)
        fail("cannot write " + path);
    write_all(next.get(), text, path);
    if (fdatasync(next.get()) != 0)
        fail("cannot sync " + path);
    return Fd(next.release());
}

}  // namespace

fs::path confirm_first_start(const std::string& bundle, std::string* recorded_by_removal)
{
    const std::lock_guard lock(marker_mutex);
    if (held_marker < 0)
        return {};
    const std::string text = read_held_marker(bundle);
    if (text.starts_with(removing_key))
        return {};  // confirmed already: its removal is under way
    const fs::path previous = previous_from_marker(bundle, text);
    if (previous.empty()) {
        drop_held_marker(bundle);
        install_step("first-start-confirmed");
        return {};
    }
    // Renamed over the marker: the path holds one whole marker at every moment, and once the
    // rename is durable never again the first start's.
    try {
        Fd next = removal_marker(bundle, previous);
        if (renameat(held_marker_folder, next_marker_name, held_marker_folder,
                     first_start_marker_name) != 0)
            fail("cannot replace " + marker_path(bundle));
        if (fsync(held_marker_folder) != 0)
            fail("cannot sync " + contents_of(bundle));
        close(held_marker);
        held_marker = next.release();
    } catch (const std::system_error& e) {
        // The start happened all the same, and a first-start marker left as it is would roll
        // a good version back at the next start. Its removal needs no room: the start is
        // recorded, and the previous version stays as a sibling, which no marker names any
        // more, for the next install's clean-up.
        if (recorded_by_removal)
            *recorded_by_removal = e.what();
        drop_held_marker(bundle);
        install_step("first-start-confirmed");
        return {};
    }
    install_step("first-start-confirmed");
    return previous;
}

void finish_previous_removal(const fs::path& bundle, const fs::path& previous,
                             const IdentifierReader* identifier_of)
{
    const std::lock_guard lock(marker_mutex);
    if (held_marker < 0)
        return;
    const std::string text = read_held_marker(bundle);
    if (previous.empty() || sibling_from_marker(bundle, text, removing_key) != previous)
        return;
    if (const Fd folder = lock_folder(previous); folder.get() >= 0) {
        const bool ours = identifier_of == nullptr ||
                          is_our_sibling(previous, (*identifier_of)(bundle), *identifier_of);
        if (ours) {
            remove_locked_folder(previous);
            install_step("previous-removed");
        }
    } else if (const fs::file_type type = type_of(previous);
               type == fs::file_type::directory && owned_by_user(previous)) {
        // Another process holds it, removing it: the marker stays for a start after that one.
        release_marker();
        return;
    }
    // Gone, or not ours to remove: either way the marker has done its work.
    drop_held_marker(bundle);
    install_step("removal-marker-removed");
}

void release_held_marker()
{
    const std::lock_guard lock(marker_mutex);
    release_marker();
}

}  // namespace tavrel::install
