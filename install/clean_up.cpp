// Removing stale siblings and version folders (see clean_up.h). A folder is locked before it is
// judged and emptied, so that the clean-up of one process never removes what another stages
// into or removes itself.
#include "install/clean_up.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "install/first_start_marker.h"
#include "install/folder_io.h"
#include "install/install_steps.h"
#include "install/sibling_names.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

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

}  // namespace

bool is_our_sibling(const fs::path& folder, const std::string& identifier,
                    const IdentifierReader& identifier_of)
{
    return (!identifier.empty() && (holds_bundle_of(folder, identifier, identifier_of) ||
                                    is_staging_of(folder, identifier))) ||
           holds_nothing_but_folders(folder);
}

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
        if (marker_names(bundle, folder))
            continue;
        if (is_our_sibling(folder, identifier, identifier_of))
            remove_locked_folder(folder);
    }
}

void remove_version_folder(const fs::path& folder)
{
    if (const Fd lock = lock_folder(folder); lock.get() >= 0)
        remove_locked_folder(folder);
}

}  // namespace tavrel::install
