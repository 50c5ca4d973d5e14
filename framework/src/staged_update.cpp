// The staged update's record and the check of its tree (see staged_update.h).
#include "framework/src/staged_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "install/exchange.h"
#include "install/folder_io.h"
#include "install/sibling_names.h"
#include "install/staging.h"
#include "update_format/keys.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

// Stands first in each record. find_staged refuses a file that does not start with it, before it
// parses a line.
constexpr const char* record_header = "tavrel-staged 1\n";

// One entry's line of the tree state; false when it cannot be read.
bool append_entry(std::string& text, const fs::path& folder, const fs::path& relative)
{
    // The empty path stands for the folder itself. Joining it would give "folder/", and with that
    // trailing slash lstat would follow a link in the folder's place.
    const fs::path path = relative.empty() ? folder : folder / relative;
    struct stat status{};
    if (lstat(path.c_str(), &status) != 0)
        return false;
    text += relative.generic_string();
    // A NUL cannot occur in a file name, so it marks the name's end even when the name holds
    // colons or line breaks.
    text += '\0';
    // File contents are not read. A rewrite that puts the old modification time back still shows,
    // because the change time moves with it. The access time is left out, since merely reading the
    // tree may alter it.
    text += std::to_string(status.st_mode) + ':' + std::to_string(status.st_uid) + ':' +
            std::to_string(status.st_gid) + ':' + std::to_string(status.st_size) + ':' +
            std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':' +
            std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec) + ':' +
            std::to_string(status.st_ctim.tv_sec) + '.' + std::to_string(status.st_ctim.tv_nsec);
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return false;
        text += ':' + target.string();
    }
    text += '\n';
    return true;
}

// The record's text for `item` staged in the sibling `name` whose tree was `state`.
std::string record_text(const StagedItem& item, const std::string& name, const std::string& state)
{
    // The sibling and the state come first: their forms are fixed, so a record is split into
    // them and the rest, which must then equal the item's own text byte for byte.
    return std::string(record_header) + "sibling=" + name + "\ntree=" + state + "\nbundle=" +
           item.bundle.string() + "\nidentifier=" + item.identifier + "\nrunning=" +
           item.running_version + "\nversion=" + item.version + "\narchive=" + item.archive_sha256 +
           "\nmanifest=" + item.manifest_sha256 + "\n";
}

// The value of the line `key=` that starts at `at` in `text`, which then moves past it.
std::string take_line(const std::string& text, std::size_t& at, const std::string& key)
{
    // On a missing line or another key `at` stays where it was, and the empty result is left for
    // the caller to refuse.
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || text.compare(at, key.size(), key) != 0)
        return {};
    // For "tree=ab\n" at 0 the line break is at 7 and the key has 5 characters, so 7 - 0 - 5 = 2
    // characters are taken and `at` becomes 8.
    std::string value = text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
    return value;
}

// Sets `recorded` so that a refused record differs from an absent one, for which find_staged
// returns a default StagedFind.
StagedFind not_usable(std::string problem)
{
    StagedFind found;
    found.recorded = true;
    found.problem = std::move(problem);
    return found;
}

}  // namespace

fs::path staged_record_path(const fs::path& download_folder, const std::string& archive_sha256)
{
    return download_folder / (archive_sha256 + ".staged");
}

std::string tree_state(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // Links to folders are listed but not entered. A failed step also ends the walk, so `error` is
    // looked at again below, lest a partial list pass as the whole tree.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path().lexically_relative(folder));
    if (error)
        return {};
    // The order of a folder walk is unspecified; without sorting, an unchanged tree could give
    // another digest.
    std::sort(entries.begin(), entries.end());
    std::string text;
    if (!append_entry(text, folder, {}))
        return {};
    for (const fs::path& entry : entries) {
        if (!append_entry(text, folder, entry))
            return {};
    }
    return trust::sha256_hex({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

void write_staged_record(const fs::path& download_folder, const StagedItem& item, const fs::path& staging)
{
    const std::string state = tree_state(staging);
    if (state.empty()) {
        // tree_state reports failure only as an empty string, so errno is given a value here, as
        // the failed system calls below do themselves.
        errno = EIO;
        install::fail("cannot read the staged tree " + staging.string());
    }
    const fs::path record = staged_record_path(download_folder, item.archive_sha256);
    const fs::path temporary = record.string() + ".new";
    // A temporary file left by an interrupted run would make the O_EXCL open fail. Usually there
    // is none, so the result is ignored.
    unlink(temporary.c_str());
    {
        install::Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            install::fail("cannot write " + temporary.string());
        install::write_all(fd.get(), record_text(item, staging.filename().string(), state), temporary);
        // The contents must reach the disk before the rename, or a crash could leave the final
        // name on an incomplete record.
        if (fsync(fd.get()) != 0)
            install::fail("cannot sync " + temporary.string());
    }
    // The rename replaces an older record in one step, so a reader finds either the old one or the
    // new one whole.
    if (rename(temporary.c_str(), record.c_str()) != 0)
        install::fail("cannot write " + record.string());
    // Makes the rename itself last through a crash.
    install::sync_folder(download_folder);
}

StagedFind find_staged(const fs::path& download_folder, const StagedItem& item)
{
    const fs::path record = staged_record_path(download_folder, item.archive_sha256);
    std::string text;
    {
        // Without O_NONBLOCK, opening a FIFO under this name would wait for a writer; with it the
        // open returns and the S_ISREG test refuses it.
        install::Fd fd(open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0 && errno == ENOENT)
            return {};
        struct stat status{};
        if (fd.get() < 0 || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid())
            return not_usable("its record " + record.string() + " is no file of this user.");
        try {
            text = install::read_small_file(fd.get(), record);
        } catch (const std::system_error& e) {
            return not_usable(std::string("its record cannot be read: ") + e.what() + ".");
        }
    }
    std::size_t at = 0;
    if (!text.starts_with(record_header))
        return not_usable("its record is in another form.");
    at = std::char_traits<char>::length(record_header);
    const std::string name = take_line(text, at, "sibling=");
    const std::string state = take_line(text, at, "tree=");
    // The name comes from the file, so it is checked before it becomes part of a path. A SHA-256
    // in hex has 64 characters, which also rules out the empty string of a missing line.
    if (!install::is_sibling_name(item.bundle, name) || state.size() != 64)
        return not_usable("its record is in another form.");
    // Rebuilding the text from `item` compares the remaining lines without parsing them. A record
    // made while 1.0 was running no longer matches once `running_version` is 1.1, even for the
    // same archive.
    if (text != record_text(item, name, state))
        return not_usable("it was staged for another version or bundle.");
    const fs::path staging = item.bundle.parent_path() / name;
    // The hold comes before the walk, so that the state compared below is that of a sibling this
    // process already holds.
    if (!install::hold_prepared_staging(staging))
        return not_usable("its folder " + staging.string() + " is gone or held by another process.");
    // An unreadable tree gives an empty state, which cannot equal the 64 characters required
    // above, so it is refused here too.
    if (tree_state(staging) != state)
        return not_usable("its folder " + staging.string() + " has changed since it was checked.");
    StagedFind found;
    found.recorded = true;
    found.staging = staging;
    return found;
}

}  // namespace tavrel::update
