// The per-user install: every path is planned and checked first, the record of what the install
// writes goes to disk before any of it, then the bundle is staged beside its place, unpacked
// with the system's tar, sealed and exchanged (or renamed) into place, and the desktop entry,
// icon, command link and uninstaller follow. Nothing here runs a shell.
#include "tools/installer/user_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/first_start_marker.h"
#include "install/sibling_names.h"
#include "install/staging.h"
#include "tools/installer/desktop_entry.h"

// Installs an application bundle under a user's home and removes it again, with a Record on disk
// as the link between the two. install_for_user reads any earlier record, lets places_of compute
// the paths, and refuses files that the earlier record does not list. It then writes the new
// record before the bundle, icon, entry, link and uninstaller. uninstall_for_user works from that
// record alone, so whatever an install creates has to be listed there or be recognisable beside
// the bundle. The helpers report failure by throwing, except run, whose callers look at its status
// or ignore it.
extern char** environ;

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// installer_main.cpp spells this name out too, for the installed copy that is started without
// arguments; change both together.
constexpr const char* record_name = "install-record";
constexpr const char* uninstaller_name = "uninstall";
// The two cache names are the files that update-desktop-database and gtk-update-icon-cache write
// into their folders.
constexpr const char* desktop_cache_name = "mimeinfo.cache";
constexpr const char* icon_cache_name = "icon-theme.cache";

std::string error_text() { return std::strerror(errno); }

// What an install wrote, in the order it made it.
struct Record {
    fs::path bundle;
    std::vector<fs::path> folders;  // made by the install, parents first
    // The desktop entry, the uninstaller and the theme icon if there is one. The record does not
    // list itself; the uninstall removes it separately.
    std::vector<fs::path> files;
    std::vector<fs::path> links;
    std::vector<fs::path> caches;   // caches that did not exist before the install
};

// Paths are written without escaping, so none may hold a line break; user_folders, places_of and
// check_description see to that before a record is made. The order within each kind survives the
// round trip, which the uninstall needs for folders.
std::string record_text(const Record& record)
{
    std::string text = "bundle=" + record.bundle.string() + "\n";
    for (const fs::path& path : record.folders)
        text += "folder=" + path.string() + "\n";
    for (const fs::path& path : record.files)
        text += "file=" + path.string() + "\n";
    for (const fs::path& path : record.links)
        text += "link=" + path.string() + "\n";
    for (const fs::path& path : record.caches)
        text += "cache=" + path.string() + "\n";
    return text;
}

// Used for records, Info.plist, the icon and the uninstaller program, so the text may be binary.
// The limit of 64 << 20 bytes is 64 MiB.
std::string read_text(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the check
    // on the open descriptor then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("cannot read " + path.string() + ": " + error_text());
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > (64 << 20)) {
        ::close(fd);
        throw std::runtime_error(path.string() + " is not a regular file of a sensible size");
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const bool failed = got < 0;
            ::close(fd);
            if (failed)
                throw std::runtime_error("cannot read " + path.string() + ": " + error_text());
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The uninstall deletes what these lines name, so one bad line rejects the whole record. Unlike
// parse_description, it accepts a last line without a line break.
Record parse_record(const std::string& text, const fs::path& where)
{
    Record record;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        // A line without "=" gets an empty path, which is not absolute and so fails the next
        // check, as does an empty line.
        const fs::path path = equals == std::string::npos ? fs::path() : fs::path(line.substr(equals + 1));
        // A path such as "/home/u/../v" differs from its normal form "/home/v" and is refused. The
        // paths an install writes are therefore normalised beforehand.
        if (!path.is_absolute() || path.lexically_normal() != path)
            throw std::runtime_error(where.string() + " is not an install record (line \"" + line + "\")");
        if (key == "bundle")
            record.bundle = path;
        else if (key == "folder")
            record.folders.push_back(path);
        else if (key == "file")
            record.files.push_back(path);
        else if (key == "link")
            record.links.push_back(path);
        else if (key == "cache")
            record.caches.push_back(path);
        else
            throw std::runtime_error(where.string() + " is not an install record (line \"" + line + "\")");
    }
    if (record.bundle.empty())
        throw std::runtime_error(where.string() + " is not an install record (it names no bundle)");
    return record;
}

// lstat does not follow links, so a dangling link counts as present and is not mistaken for a free
// place.
bool exists_as_anything(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Writes `content` to a temporary file beside `path`, syncs it and renames it into place.
void write_file(const fs::path& path, std::string_view content, mode_t mode)
{
    // The temporary file has to be in the same folder because rename cannot cross file systems.
    // For "/a/x.desktop" the pattern is "/a/.x.desktop.tmp-XXXXXX", whose last six characters
    // mkostemp replaces in the string itself.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot write into " + path.parent_path().string() + ": " + error_text());
    bool ok = true;
    // A write may take only part of the data, so the loop goes on with the rest; an interrupted
    // call is repeated.
    for (std::string_view rest = content; ok && !rest.empty();) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
            rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // mkostemp creates the file for its owner only, so the wanted mode is set explicitly, which
    // the umask does not affect. Syncing before the rename keeps a crash from leaving the final
    // name on a file whose content never reached the disk.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after an earlier failure.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink, which may change errno.
        const std::string reason = error_text();
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + reason);
    }
}

// symlink cannot replace an existing name, so the link is made under a temporary name and renamed
// over the old one; the command is not missing in between. The first unlink clears a leftover from
// an earlier process that had the same id.
void link_file(const fs::path& path, const fs::path& target)
{
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = error_text();
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot make the link " + path.string() + ": " + reason);
    }
}

// Runs a program found on PATH with `arguments`, its output going where ours goes; its exit
// status, or -1 when it could not start or did not exit.
int run(const std::vector<std::string>& arguments)
{
    // The pointers refer to the strings in `arguments`, which outlive the child's start. Each
    // argument is passed as it is, so blanks or quotes in a path need no escaping.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp returns its error number instead of setting errno, so errno says nothing about
    // this failure.
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child ended by a signal gives -1, which unpack treats like any other status but 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets refresh_caches pass over tools that are not installed. Empty PATH parts, as in
// "/usr/bin::/bin", are skipped rather than taken as the current folder.
bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The folders that `folder` needs made, parents first; refuses a part that is not a folder.
std::vector<fs::path> missing_folders(const fs::path& folder)
{
    // If /home/u exists and /home/u/.local does not, "/home/u/.local/share" collects "share" and
    // then ".local"; the reversal puts ".local" first, as mkdir needs.
    std::vector<fs::path> missing;
    for (fs::path path = folder; path != path.root_path(); path = path.parent_path()) {
        struct stat status {};
        // stat follows links, so a link to a folder counts as a folder and ends the climb.
        if (::stat(path.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                throw std::runtime_error(path.string() + " is not a folder");
            break;
        }
        missing.push_back(path);
    }
    std::reverse(missing.begin(), missing.end());
    return missing;
}

// A folder that exists already is accepted, because the install makes the data folder early and
// then meets it again in the full list.
void make_folders(const std::vector<fs::path>& folders)
{
    for (const fs::path& folder : folders)
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make the folder " + folder.string() + ": " + error_text());
}

// The identifier in an XML Info.plist as tavrel-pack writes it; "" when there is none. It only
// tells the hidden siblings that earlier installs left behind from other folders.
std::string identifier_in(const fs::path& bundle)
{
    // A plain text search, not an XML parser. From
    // "<key>CFBundleIdentifier</key><string>org.a</string>" it returns "org.a"; the 8 is the
    // length of "<string>".
    std::string text;
    try {
        text = read_text(bundle / "Contents" / "Info.plist");
    } catch (const std::runtime_error&) {
        return "";
    }
    const std::string key = "<key>CFBundleIdentifier</key>";
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    at = text.find("<string>", at + key.size());
    // A missing opening tag carries npos into `end`, so the check on the next line covers both
    // tags.
    const std::size_t end = at == std::string::npos ? at : text.find("</string>", at);
    return end == std::string::npos ? "" : text.substr(at + 8, end - at - 8);
}

// Unpacks the download into the staging folder (its top folder stripped) and checks that it
// holds the bundle the description names.
void unpack(const fs::path& archive, const fs::path& staging, const InstallDescription& d)
{
    // --no-same-owner leaves the files with the user who runs the install, even when that is root,
    // for whom tar would otherwise restore the archive's owners.
    if (run({"tar", "-x", "-z", "-f", archive.string(), "-C", staging.string(),
             "--strip-components=1", "--no-same-owner"}) != 0)
        throw std::runtime_error("the application's archive could not be unpacked with tar into " +
                                 staging.parent_path().string());
    struct stat status {};
    const fs::path launcher = staging / "Contents" / "MacOS" / d.executable;
    // lstat makes a link in the launcher's place fail the check; it has to be a regular file that
    // its owner may execute.
    if (::lstat(launcher.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0)
        throw std::runtime_error("the application's archive holds no launcher " + d.executable);
}

// Puts the staged bundle in place: exchanged with the installed copy in one step, which then
// stays in the hidden sibling until the new version's first start removes it (as after an
// update), or renamed to a bundle path that holds nothing yet.
void put_in_place(const fs::path& staging, const fs::path& bundle)
{
    // The staging folder itself becomes the bundle, so it needs the bundle's final mode.
    if (::chmod(staging.c_str(), 0755) != 0)
        throw std::runtime_error("cannot set the mode of " + staging.string() + ": " + error_text());
    // Sealing comes before either way of moving, so the bundle does not appear at its place
    // unsealed.
    install::seal_staged_bundle(staging);
    if (exists_as_anything(bundle)) {
        install::exchange_folders(staging, bundle);
        return;
    }
    // Nothing to return to: no first-start markers.
    for (const char* marker : {install::first_start_marker_name, install::prepared_removal_marker_name})
        ::unlink((staging / "Contents" / marker).c_str());
    // If something turned up at the path since the check above, RENAME_NOREPLACE makes the call
    // fail; a plain rename would replace an empty folder there.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, bundle.c_str(), RENAME_NOREPLACE) != 0)
        throw std::runtime_error("cannot put the application at " + bundle.string() + ": " + error_text());
    // Reached only after the rename succeeded, when the staging path no longer names anything.
    install::release_staging();
    install::sync_folder(bundle.parent_path());
}

struct Places {
    fs::path bundle;
    fs::path launcher;
    fs::path data_folder;  // <data>/<identifier>: record and uninstaller
    fs::path record;
    fs::path uninstaller;
    fs::path entry;
    // Unset when the application has no icon or its icon_size is 0.
    std::optional<fs::path> icon;
    fs::path command;
};

// Computes paths without creating anything. The bundle's parent is the requested folder, else the
// parent of the recorded bundle, else the data folder. With the default data home of /home/u, the
// identifier org.a.App and the folder App.app, the bundle is
// /home/u/.local/share/org.a.App/App.app.
Places places_of(const UserInstall& request, const UserFolders& folders, const std::optional<Record>& old)
{
    const InstallDescription& d = request.description;
    Places places;
    places.data_folder = folders.data_home / d.identifier;
    places.record = places.data_folder / record_name;
    places.uninstaller = places.data_folder / uninstaller_name;
    fs::path parent = places.data_folder;
    // Made absolute and normal because parse_record would refuse the path otherwise, and because
    // it is compared with the recorded bundle below.
    if (request.folder)
        parent = fs::absolute(*request.folder).lexically_normal();
    else if (old)
        parent = old->bundle.parent_path();
    places.bundle = parent / d.folder;
    // There is one record per identifier and it names one bundle. Going on with another path would
    // overwrite that record and leave the old bundle with nothing that leads an uninstall to it.
    if (old && old->bundle != places.bundle)
        throw std::runtime_error(d.name + " is installed in " + old->bundle.string() +
                                 " already; install again without --dir to replace it, or remove it "
                                 "first with " + places.uninstaller.string());
    places.launcher = places.bundle / "Contents" / "MacOS" / d.executable;
    places.entry = folders.data_home / "applications" / (d.identifier + ".desktop");
    if (d.icon_file && d.icon_size != 0) {
        // A size of 256 gives icons/hicolor/256x256/apps/<identifier>.png; the file's base name is
        // what the desktop entry uses as its icon name.
        const std::string size = std::to_string(d.icon_size);
        places.icon = folders.data_home / "icons" / "hicolor" / (size + "x" + size) / "apps" /
                      (d.identifier + ".png");
    }
    places.command = folders.home / ".local" / "bin" / d.executable;
    // A folder given with --dir has not been through the check in user_folders, and a line break
    // in it would also split the record's bundle line.
    if (!is_printable_utf8(places.bundle.string()))
        throw std::runtime_error("the folder " + parent.string() + " holds a control character or "
                                 "is not UTF-8, which a desktop entry cannot name; choose another with --dir");
    if (places.bundle.string().find(':') != std::string::npos)
        throw std::runtime_error("the folder " + parent.string() + " holds a \":\", from which the "
                                 "application cannot start; choose another with --dir");
    return places;
}

// Brings the desktop's caches up to date where the tools are installed. With `existing_only`
// (an uninstall) a cache is only refreshed, never made.
void refresh_caches(const UserFolders& folders, bool existing_only)
{
    // The tools' exit status is ignored: a cache that could not be refreshed does not fail an
    // install or uninstall.
    const fs::path applications = folders.data_home / "applications";
    const fs::path icons = folders.data_home / "icons" / "hicolor";
    if (on_path("update-desktop-database") && fs::is_directory(applications) &&
        (!existing_only || exists_as_anything(applications / desktop_cache_name)))
        run({"update-desktop-database", "-q", applications.string()});
    // With -t the tool does not ask for an index.theme, which a user's own hicolor folder often
    // lacks; -f rebuilds the cache even if it looks current.
    if (on_path("gtk-update-icon-cache") && fs::is_directory(icons) &&
        (!existing_only || exists_as_anything(icons / icon_cache_name)))
        run({"gtk-update-icon-cache", "-q", "-t", "-f", icons.string()});
}

}  // namespace

// Takes the environment's values as they are, null when unset. Without an absolute HOME it throws,
// while a relative or missing XDG_DATA_HOME falls back to .local/share under HOME. Both results
// are normalised, as the record's paths must be.
UserFolders user_folders(const char* home, const char* xdg_data_home)
{
    if (!home || home[0] != '/')
        throw std::runtime_error("HOME is not set to an absolute path; the installer puts the "
                                 "application under it");
    UserFolders folders;
    folders.home = fs::path(home).lexically_normal();
    folders.data_home = xdg_data_home && xdg_data_home[0] == '/'
                            ? fs::path(xdg_data_home).lexically_normal()
                            : folders.home / ".local" / "share";
    for (const fs::path& path : {folders.home, folders.data_home})
        if (!is_printable_utf8(path.string()))
            throw std::runtime_error("the folder " + path.string() + " holds a control character "
                                     "or is not UTF-8; the installer cannot record it");
    return folders;
}

// Has to give the same path as places_of does for Places::record, since the install writes the
// record here and the uninstall looks for it here.
fs::path install_record_path(const UserFolders& folders, const std::string& identifier)
{
    return folders.data_home / identifier / record_name;
}

// Works for a first install, a replacement and a retry alike. An install that failed after writing
// its record is found as `old` the next time, so the files it left count as its own and do not
// block the retry.
void install_for_user(const UserInstall& request, const UserFolders& folders)
{
    const InstallDescription& d = request.description;
    // Repeated here, whatever the caller did, because the identifier and file names become parts
    // of paths from the next line on.
    check_description(d);
    const fs::path record_path = install_record_path(folders, d.identifier);
    std::optional<Record> old;
    if (exists_as_anything(record_path))
        old = parse_record(read_text(record_path), record_path);
    const Places places = places_of(request, folders, old);

    // Nothing that the installer did not write is replaced.
    if (!old && exists_as_anything(places.bundle))
        throw std::runtime_error(places.bundle.string() + " exists, and no install of " + d.name +
                                 " put it there; remove it, or choose another folder with --dir");
    // The same list serves for the conflict check now and as the record's files later, so what is
    // checked is also what the uninstall removes.
    std::vector<fs::path> files{places.entry, places.uninstaller};
    if (places.icon)
        files.push_back(*places.icon);
    for (const fs::path& file : files)
        if (exists_as_anything(file) && !(old && contains(old->files, file)))
            throw std::runtime_error(file.string() + " exists, and no install of " + d.name +
                                     " wrote it; remove it and install again");
    // A command taken by something else only costs the link and prints a warning, whereas a
    // foreign desktop entry, icon or uninstaller stops the install.
    const bool command_is_ours = old && contains(old->links, places.command);
    const bool link_command = command_is_ours || !exists_as_anything(places.command);
    if (!link_command)
        std::fprintf(stderr, "Warning: %s exists already; it is left as it is, and %s has no command there.\n",
                     places.command.c_str(), d.name.c_str());

    // The record comes first, so that an uninstall finds whatever a failure leaves.
    Record record;
    record.bundle = places.bundle;
    // Folders made by an earlier install exist by now and would not be found missing again;
    // without this copy the uninstall would leave them behind.
    if (old)
        record.folders = old->folders;
    std::vector<fs::path> targets{places.data_folder, places.bundle.parent_path(), places.entry.parent_path()};
    if (places.icon)
        targets.push_back(places.icon->parent_path());
    if (link_command)
        targets.push_back(places.command.parent_path());
    // The targets share parents: on a first install without ~/.local, several of them need it
    // made, but it is listed once.
    std::vector<fs::path> made;
    for (const fs::path& folder : targets)
        for (const fs::path& missing : missing_folders(folder))
            if (!contains(made, missing) && !contains(record.folders, missing))
                made.push_back(missing);
    record.folders.insert(record.folders.end(), made.begin(), made.end());
    record.files = files;
    if (link_command)
        record.links.push_back(places.command);
    const fs::path desktop_cache = places.entry.parent_path() / desktop_cache_name;
    const fs::path icon_cache = folders.data_home / "icons" / "hicolor" / icon_cache_name;
    // A cache is recorded as the install's own if the old record had it or none exists yet. One
    // that was there before stays out of the record, so the uninstall refreshes it and does not
    // delete it.
    for (const fs::path& cache : {desktop_cache, icon_cache})
        if ((old && contains(old->caches, cache)) || !exists_as_anything(cache))
            record.caches.push_back(cache);
    // The record's own folder is needed before the record can be written; the other folders wait
    // until the record names them.
    make_folders(missing_folders(places.data_folder));
    write_file(record_path, record_text(record), 0644);
    make_folders(made);

    // The staging folder lies beside the bundle so that the later move stays within one file
    // system. This call stands outside the try block because there is no staging path to remove if
    // it fails.
    const fs::path staging = install::create_staging_sibling(places.bundle, d.identifier);
    try {
        install::remove_stale_siblings(places.bundle, identifier_in);
        unpack(request.archive, staging, d);
        put_in_place(staging, places.bundle);
    } catch (const std::exception& error) {
        // Only the staging folder is cleaned up. The record stays, so that a retry or an uninstall
        // can find the rest.
        install::remove_staging(staging);
        throw std::runtime_error(error.what());
    }

    // The icon comes from the bundle at its final place, so this step can only follow
    // put_in_place.
    if (places.icon)
        write_file(*places.icon, read_text(places.bundle / "Contents" / "Resources" / *d.icon_file), 0644);
    DesktopEntry entry{d.name, places.launcher, std::nullopt, d.terminal, d.startup_wm_class};
    // With a theme icon the entry holds just the identifier, matching the installed file's name;
    // otherwise it holds the absolute path of the picture inside the bundle.
    if (places.icon)
        entry.icon = d.identifier;
    else if (d.icon_file)
        entry.icon = (places.bundle / "Contents" / "Resources" / *d.icon_file).string();
    write_file(places.entry, desktop_entry_text(entry), 0644);
    if (link_command)
        link_file(places.command, places.launcher);
    // Copies the program's file with execute permission, giving the user a way to remove the
    // application after the installer is gone.
    write_file(places.uninstaller, read_text(request.uninstaller), 0755);
    // What the installed copy had and this version does not (an icon of another size).
    if (old)
        for (const fs::path& file : old->files)
            if (!contains(record.files, file))
                ::unlink(file.c_str());
    // Runs after the entry and icon are written and outdated files removed, so that the caches
    // describe the final state.
    refresh_caches(folders, false);

    std::printf("Installed %s %s for this user in %s.\n", d.name.c_str(), d.version.c_str(),
                places.bundle.c_str());
    if (link_command)
        std::printf("Start it from the applications menu, or with the command %s.\n", places.command.c_str());
    std::printf("To remove it, run %s.\n", places.uninstaller.c_str());
}

// Removes links and files first, then bundle, caches, record and folders. Single removals that
// fail do not stop the rest; only the bundle is checked at the end.
void uninstall_for_user(const fs::path& record_path, const UserFolders& folders)
{
    if (!exists_as_anything(record_path))
        throw std::runtime_error("there is no install record at " + record_path.string() +
                                 "; nothing is installed there for this user");
    const Record record = parse_record(read_text(record_path), record_path);
    // The link goes only if it still points into this bundle: from <bundle>/Contents/MacOS/app,
    // three parent_path steps lead back to <bundle>. A command that the user has pointed elsewhere
    // stays.
    for (const fs::path& link : record.links) {
        std::error_code error;
        if (fs::is_symlink(fs::symlink_status(link, error)) &&
            fs::read_symlink(link, error).parent_path().parent_path().parent_path() == record.bundle)
            ::unlink(link.c_str());
    }
    // Something other than a regular file at a recorded path, such as a link put there since, is
    // left alone. The list includes the uninstaller, which Linux allows to be unlinked while it
    // runs.
    for (const fs::path& file : record.files) {
        struct stat status {};
        if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            ::unlink(file.c_str());
    }
    // The bundle, and the hidden siblings that an install or update left beside it.
    std::error_code error;
    // With the error argument, a parent folder that cannot be opened gives an empty loop rather
    // than an exception, and the remaining steps still run.
    for (const fs::directory_entry& entry : fs::directory_iterator(record.bundle.parent_path(), error))
        if (install::is_sibling_name(record.bundle, entry.path().filename().string()) &&
            entry.symlink_status(error).type() == fs::file_type::directory)
            install::remove_version_folder(entry.path());
    // symlink_status keeps a link at the bundle's path from being followed to a folder somewhere
    // else.
    if (fs::is_directory(fs::symlink_status(record.bundle, error)))
        install::remove_version_folder(record.bundle);
    for (const fs::path& cache : record.caches)
        ::unlink(cache.c_str());
    ::unlink(record_path.c_str());
    // Going backwards reaches children before their parents. rmdir refuses a folder that is not
    // empty, so shared ones such as applications stay while others use them. The record has to be
    // gone by now, or its own folder could not be removed.
    for (auto folder = record.folders.rbegin(); folder != record.folders.rend(); ++folder)
        ::rmdir(folder->c_str());
    // Passing true keeps the tools from making anew the caches that were just deleted.
    refresh_caches(folders, true);
    // The record no longer exists at this point, so the message asks for removal by hand rather
    // than another uninstall.
    if (exists_as_anything(record.bundle))
        throw std::runtime_error("could not remove all of " + record.bundle.string() +
                                 " (is it running, or being updated?); remove what is left by hand");
    std::printf("Removed %s.\n", record.bundle.c_str());
}

}  // namespace tavrel
