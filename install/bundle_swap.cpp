// Staging siblings, the atomic exchange, and the first-start marker (see bundle_swap.h). The
// marker is the one piece of state: written and synced before the exchange, so a new version is
// never live without it; removed and synced before the previous version is, so a rollback never
// finds a half-removed folder.
#include "install/bundle_swap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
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
    const std::string prefix = sibling_prefix(bundle);
    if (name.size() <= prefix.size() || !name.starts_with(prefix) ||
        name.find('/') != std::string::npos)
        return {};
    return bundle.parent_path() / name;
}

bool is_bundle_folder(const fs::path& folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / "Contents" / "Info.plist", error);
}

}  // namespace

std::string sibling_prefix(const fs::path& bundle)
{
    return "." + bundle.filename().string() + ".install-";
}

fs::path create_staging_sibling(const fs::path& bundle)
{
    std::string name = (bundle.parent_path() / sibling_prefix(bundle)).string() + "XXXXXX";
    if (mkdtemp(name.data()) == nullptr)
        fail("cannot make a folder beside " + bundle.string());
    return name;
}

void remove_stale_siblings(const fs::path& bundle)
{
    fs::path keep;
    if (Fd marker(open(marker_path(bundle).c_str(), O_RDONLY | O_CLOEXEC)); marker.get() >= 0)
        keep = previous_from_marker(bundle, read_small_file(marker.get(), marker_path(bundle)));
    const std::string prefix = sibling_prefix(bundle);
    std::vector<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(bundle.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > prefix.size() && name.starts_with(prefix) && entry.path() != keep)
            stale.push_back(entry.path());
    }
    for (const fs::path& folder : stale)
        fs::remove_all(folder);
}

bool marker_names(const fs::path& bundle, const fs::path& previous)
{
    Fd marker(open(marker_path(bundle).c_str(), O_RDONLY | O_CLOEXEC));
    if (marker.get() < 0)
        return false;
    return previous_from_marker(bundle, read_small_file(marker.get(), marker_path(bundle))) == previous;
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
    fs::remove_all(previous);
    if (held_marker >= 0) {
        close(held_marker);
        held_marker = -1;
    }
}

}  // namespace tavrel::install
