// Staging siblings, the atomic exchange, and the first-start marker (see bundle_swap.h). The
// marker is the one piece of state: written and synced before the exchange, so a new version is
// never live without it; removed and synced before the previous version is, so a rollback never
// finds a half-removed folder.
#include "install/bundle_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "install/install_steps.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view attempted_line = "attempted\n";
constexpr std::string_view previous_key = "previous=";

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

// The marker of the first start that this process holds locked; -1 when none. Lives until
// confirm_first_start or the end of the process, whose end releases the lock.
int held_marker = -1;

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

fs::path marker_path(const fs::path& bundle)
{
    return bundle / "Contents" / first_start_marker_name;
}

void write_all(int fd, std::string_view text, const fs::path& path)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write " + path.string());
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string read_small_file(int fd, const fs::path& path)
{
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read " + path.string());
        }
        if (count == 0 || text.size() > 4096)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The previous version's sibling that a marker names, when the name is one of ours.
fs::path previous_from_marker(const fs::path& bundle, std::string_view text)
{
    if (!text.starts_with(previous_key))
        return {};
    text.remove_prefix(previous_key.size());
    const std::string name(text.substr(0, text.find('\n')));
    if (!is_sibling_name(bundle, name))
        return {};
    return bundle.parent_path() / name;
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

// Removes a folder that this process holds locked: everything but Contents and a staging's tag,
// then everything in Contents but its Info.plist, then the Info.plist, the tag and the folders.
void remove_locked_folder(const fs::path& folder)
{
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
    const fs::path marker = marker_path(staging);
    const std::string text = std::string(previous_key) + staging.filename().string() + "\n";
    {
        Fd fd(open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            fail("cannot write " + marker.string());
        write_all(fd.get(), text, marker);
        if (fsync(fd.get()) != 0)
            fail("cannot sync " + marker.string());
    }
    sync_folder(marker.parent_path());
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

FirstStart begin_start(const fs::path& bundle)
{
    const fs::path marker = marker_path(bundle);
    Fd fd(open(marker.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return {};
        fail("cannot open " + marker.string());
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return {FirstStart::State::attempt_in_progress, {}};
        fail("cannot lock " + marker.string());
    }
    const std::string text = read_small_file(fd.get(), marker);
    const fs::path previous = previous_from_marker(bundle, text);
    if (previous.empty() || !is_bundle_folder(previous)) {
        // Nothing to return to: this version is the only one there is.
        if (unlink(marker.c_str()) != 0)
            fail("cannot remove " + marker.string());
        sync_folder(marker.parent_path());
        return {};
    }
    if (text.find(attempted_line) != std::string::npos) {
        held_marker = fd.release();
        return {FirstStart::State::failed_before, previous};
    }
    if (lseek(fd.get(), 0, SEEK_END) < 0)
        fail("cannot write " + marker.string());
    write_all(fd.get(), attempted_line, marker);
    if (fdatasync(fd.get()) != 0)
        fail("cannot sync " + marker.string());
    held_marker = fd.release();
    install_step("first-start-marked");
    return {FirstStart::State::first_attempt, previous};
}

fs::path confirm_first_start(const fs::path& bundle)
{
    if (held_marker < 0)
        return {};
    const fs::path marker = marker_path(bundle);
    std::string text;
    if (lseek(held_marker, 0, SEEK_SET) == 0)
        text = read_small_file(held_marker, marker);
    const fs::path previous = previous_from_marker(bundle, text);
    if (unlink(marker.c_str()) != 0)
        fail("cannot remove " + marker.string());
    sync_folder(marker.parent_path());
    close(held_marker);
    held_marker = -1;
    install_step("first-start-confirmed");
    return previous;
}

void roll_back(const fs::path& bundle, const fs::path& previous)
{
    exchange_folders(previous, bundle);
    install_step("rolled-back");
    // `previous` now holds the version that failed; its marker's lock goes with it.
    remove_version_folder(previous);
    if (held_marker >= 0) {
        close(held_marker);
        held_marker = -1;
    }
}

}  // namespace tavrel::install
