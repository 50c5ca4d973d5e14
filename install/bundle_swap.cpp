// Staging siblings, the atomic exchange, and the first-start marker (see bundle_swap.h). The
// marker is the one piece of state: written and synced before the exchange, so a new version is
// never live without it; replaced by the removal marker (synced) before the previous version is
// removed, so a rollback never finds a half-removed folder, and removed only once that folder is
// gone, so a removal cut short is finished by a later start without a listing of the folder.
#include "install/bundle_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/install_steps.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view attempted_line = "attempted\n";
constexpr std::string_view previous_key = "previous=";
constexpr std::string_view removing_key = "removing=";
// The removal marker is written under this name beside the first-start marker, then renamed
// over it.
constexpr const char* next_marker_name = ".tavrel-first-start.new";

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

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

// The staging sibling that this process holds locked while it stages into it; -1 when none.
// Released by the exchange, by the next staging, or by the end of the process.
int held_staging = -1;

void release_staging()
{
    if (held_staging >= 0) {
        close(held_staging);
        held_staging = -1;
    }
}

// Six characters: the length of mkdtemp's XXXXXX.
constexpr std::size_t sibling_suffix_length = 6;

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

void write_all(int fd, std::string_view text, const std::string& path)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write " + path);
        }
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
        if (count == 0 || text.size() > 4096)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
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

// The names in a folder, without following a link; empty when it cannot be listed.
std::vector<fs::path> entries_of(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

fs::file_type type_of(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type();
}

// A folder that holds no file and no link, only folders or nothing: a removal that was cut
// short at its very end. Nothing of value can be lost with it.
bool holds_nothing_but_folders(const fs::path& folder)
{
    for (const fs::path& entry : entries_of(folder)) {
        if (type_of(entry) != fs::file_type::directory || !holds_nothing_but_folders(entry))
            return false;
    }
    return true;
}

std::string staging_tag_text(const std::string& identifier)
{
    return "identifier=" + identifier + "\n";
}

// A staging folder whose tag names `identifier`: a staging cut short before or while its
// archive was extracted.
bool is_staging_of(const fs::path& folder, const std::string& identifier)
{
    const fs::path tag = folder / staging_tag_name;
    Fd fd(open(tag.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get() >= 0 && read_small_file(fd.get(), tag) == staging_tag_text(identifier);
}

// A folder whose Contents/Info.plist is reached through no link and names `identifier`.
bool holds_bundle_of(const fs::path& folder, const std::string& identifier,
                     const IdentifierReader& identifier_of)
{
    return type_of(folder / "Contents") == fs::file_type::directory &&
           type_of(folder / "Contents" / "Info.plist") == fs::file_type::regular &&
           identifier_of(folder) == identifier;
}

// The folder, opened without following a link and locked; an Fd of -1 when it is not a folder
// of this user or another process holds it.
Fd lock_folder(const fs::path& folder)
{
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status{};
    if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || status.st_uid != geteuid() ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Fd();
    return Fd(fd.release());
}

// Gives this user write and search permission on `folder` and every folder in it, links not
// followed: a version whose folders are read-only (a bundle that its user made so, whose mode an
// update keeps) could not be emptied otherwise, and would stay beside the bundle for good.
void open_folders_for_removal(const fs::path& folder)
{
    const auto open_up = [](const fs::path& path) {
        struct stat status{};
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
            (status.st_mode & S_IRWXU) != S_IRWXU)
            chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU);
    };
    open_up(folder);
    std::error_code error;
    // Each folder is opened up when it is listed, before the walk goes into it.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        open_up(it->path());
}

// Removes a folder that this process holds locked: everything but Contents and a staging's tag,
// then everything in Contents but its Info.plist, then the Info.plist, the tag and the folders.
void remove_locked_folder(const fs::path& folder)
{
    open_folders_for_removal(folder);
    std::error_code error;
    const fs::path contents = folder / "Contents";
    const fs::path tag = folder / staging_tag_name;
    for (const fs::path& entry : entries_of(folder)) {
        if (entry != contents && entry != tag)
            fs::remove_all(entry, error);
    }
    if (type_of(contents) == fs::file_type::directory) {
        const fs::path plist = contents / "Info.plist";
        for (const fs::path& entry : entries_of(contents)) {
            if (entry != plist)
                fs::remove_all(entry, error);
        }
        install_step("version-folder-emptied");
        fs::remove(plist, error);
    }
    fs::remove_all(contents, error);
    fs::remove(tag, error);
    fs::remove(folder, error);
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
    // What a confirmation that was cut short before its rename wrote.
    unlinkat(held_marker_folder, next_marker_name, 0);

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

std::string sibling_prefix(const fs::path& bundle)
{
    return "." + bundle.filename().string() + ".install-";
}

bool is_sibling_name(const fs::path& bundle, const std::string& name)
{
    const std::string prefix = sibling_prefix(bundle);
    if (name.size() != prefix.size() + sibling_suffix_length || !name.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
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
    held_staging = lock.release();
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

void remove_stale_siblings(const fs::path& bundle, const IdentifierReader& identifier_of)
{
    std::vector<fs::path> candidates;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle.parent_path())) {
        if (is_sibling_name(bundle, entry.path().filename().string()) &&
            type_of(entry.path()) == fs::file_type::directory)
            candidates.push_back(entry.path());
    }
    // Read only when there is a sibling: most starts find none and read no Info.plist here.
    if (candidates.empty())
        return;
    const std::string identifier = identifier_of(bundle);
    for (const fs::path& folder : candidates) {
        const Fd lock = lock_folder(folder);
        if (lock.get() < 0)
            continue;
        // Read under the lock: an install that exchanged this folder in after the listing has
        // written the marker that names it before it let go of its lock.
        if (read_marker_previous(bundle) == folder)
            continue;
        const bool ours = !identifier.empty() && (holds_bundle_of(folder, identifier, identifier_of) ||
                                                  is_staging_of(folder, identifier));
        if (ours || holds_nothing_but_folders(folder))
            remove_locked_folder(folder);
    }
}

void remove_version_folder(const fs::path& folder)
{
    if (const Fd lock = lock_folder(folder); lock.get() >= 0)
        remove_locked_folder(folder);
}

bool marker_names(const fs::path& bundle, const fs::path& previous)
{
    return !previous.empty() && read_marker_previous(bundle) == previous;
}

void sync_folder(const fs::path& folder)
{
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || fsync(fd.get()) != 0)
        fail("cannot sync " + folder.string());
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

void seal_staged_bundle(const fs::path& staging)
{
    // The staging holds its whole bundle now, whose Info.plist says whose it is: the tag need
    // not go into the bundle.
    const fs::path tag = staging / staging_tag_name;
    if (unlink(tag.c_str()) != 0 && errno != ENOENT)
        fail("cannot remove " + tag.string());
    sync_tree(staging);
    install_step("staged-synced");
    const std::string marker = marker_path(staging);
    const std::string text = std::string(previous_key) + staging.filename().string() + "\n";
    {
        Fd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            fail("cannot write " + marker);
        write_all(fd.get(), text, marker);
        if (fsync(fd.get()) != 0)
            fail("cannot sync " + marker);
    }
    sync_folder(contents_of(staging));
    install_step("marker-written");
}

void exchange_folders(const fs::path& a, const fs::path& b)
{
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("cannot exchange " + a.string() + " and " + b.string());
    // The staged folder is in place, and the marker in it names the sibling: a clean-up keeps it.
    release_staging();
    install_step("exchanged");
    sync_folder(a.parent_path());
    if (b.parent_path() != a.parent_path())
        sync_folder(b.parent_path());
    install_step("exchange-synced");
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

fs::path confirm_first_start(const std::string& bundle)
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
    // Written in full beside the marker, then renamed over it: the path holds one whole marker
    // at every moment, and once the rename is durable never again the first start's.
    const std::string next_path = contents_of(bundle) + "/" + next_marker_name;
    Fd next(openat(held_marker_folder, next_marker_name,
                   O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (next.get() < 0 || flock(next.get(), LOCK_EX | LOCK_NB) != 0)
        fail("cannot write " + next_path);
    write_all(next.get(), std::string(removing_key) + previous.filename().string() + "\n", next_path);
    if (fdatasync(next.get()) != 0)
        fail("cannot sync " + next_path);
    if (renameat(held_marker_folder, next_marker_name, held_marker_folder, first_start_marker_name) != 0)
        fail("cannot replace " + marker_path(bundle));
    if (fsync(held_marker_folder) != 0)
        fail("cannot sync " + contents_of(bundle));
    close(held_marker);
    held_marker = next.release();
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
        const std::string identifier = identifier_of ? (*identifier_of)(bundle) : std::string();
        const bool ours = identifier_of == nullptr ||
                          (!identifier.empty() && (holds_bundle_of(previous, identifier, *identifier_of) ||
                                                   is_staging_of(previous, identifier))) ||
                          holds_nothing_but_folders(previous);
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

void roll_back(const fs::path& bundle, const fs::path& previous)
{
    exchange_folders(previous, bundle);
    install_step("rolled-back");
    // `previous` now holds the version that failed; its marker's lock goes with it.
    remove_version_folder(previous);
    const std::lock_guard lock(marker_mutex);
    release_marker();
}

}  // namespace tavrel::install
