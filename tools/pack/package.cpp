// `tavrel-pack package`: reads the bundle's Info.plist and launcher, writes the download archive
// and, from it, the installer, then the Debian package, each to a temporary name in the output
// folder; only when all three are written do they take their names.
#include "tools/pack/package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "launcher/config/block_format.h"
#include "tools/installer/install_description.h"
#include "tools/pack/bundle_archive.h"
#include "tools/pack/debian_package.h"
#include "tools/pack/file_io.h"
#include "tools/pack/info_plist.h"
#include "tools/pack/installer_script.h"
#include "tools/pack/interruption.h"
#include "tools/pack/parts.h"
#include "tools/pack/show.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// A temporary name beside `final_path`, removed unless commit() gave it that name.
class NewFile {
public:
    explicit NewFile(const fs::path& final_path) : final_(final_path)
    {
        // A failure other than "no such file" also refuses, since then it is not known that the
        // name is free. This is an early check; commit() makes the binding one.
        if (::access(final_path.c_str(), F_OK) == 0 || errno != ENOENT)
            throw std::runtime_error(final_path.string() + " exists; tavrel-pack replaces no file, so "
                                     "remove it (or choose another --out) and package again");
        // In the same folder as the final name, so that the rename in commit() stays within one
        // file system. mkstemp writes the chosen letters over the X's in path_ itself, which is
        // why it gets data().
        path_ = (final_path.parent_path() / ("." + final_path.filename().string() + ".tmp-XXXXXX")).string();
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            throw std::runtime_error("cannot create a file in " + final_path.parent_path().string() +
                                     ": " + system_error_text());
        }
        ::close(fd);
    }
    ~NewFile()
    {
        // An empty path_ means that commit() has moved the file, so nothing is left to remove. On
        // any exception in package() this is what clears the temporaries.
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    const std::string& path() const { return path_; }

    void commit()
    {
        // mkstemp creates files readable by their owner alone, so the mode is widened first and
        // the final name appears with its permissions already set. RENAME_NOREPLACE makes the
        // rename fail if something has taken the name since the constructor looked.
        if (::chmod(path_.c_str(), mode_) != 0 ||
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) != 0)
            throw std::runtime_error("cannot put " + final_.string() + " in place: " + system_error_text());
        // Tells the destructor that the temporary name is gone.
        path_.clear();
    }
    void set_mode(mode_t mode) { mode_ = mode; }

private:
    fs::path final_;
    std::string path_;
    // Applied by commit(), whatever mode the file was written with; a file meant to be executable
    // needs set_mode() before that.
    mode_t mode_ = 0644;
};

// The size folder of the theme for a PNG icon, read from its header; 0 (with a warning) when
// it fits none.
unsigned icon_size(const fs::path& icon)
{
    const std::vector<char> png = read_file(icon);
    // Reads four bytes, highest first, as PNG stores its numbers: 00 00 01 00 gives 256. The casts
    // to unsigned char keep a byte of 0x80 or more from being extended as a negative number. It
    // checks no bounds, so it may be called only after the size test below.
    auto number = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[at]) << 24 |
                                     static_cast<unsigned char>(png[at + 1]) << 16 |
                                     static_cast<unsigned char>(png[at + 2]) << 8 |
                                     static_cast<unsigned char>(png[at + 3]));
    };
    // A PNG starts with 8 bytes of signature, then a 4-byte length and the chunk type at 12; in
    // IHDR the width follows at 16 and the height at 20, so 24 bytes are enough.
    if (png.size() < 24 || std::string_view(png.data() + 12, 4) != "IHDR")
        throw std::runtime_error("the bundle's icon " + icon.string() + " is not a PNG file");
    const unsigned size = hicolor_size(number(16), number(20));
    if (size == 0)
        std::fprintf(stderr, "tavrel-pack: warning: the icon %s is smaller than 16 pixels; desktop "
                             "entries name its file instead of a theme icon\n", icon.c_str());
    return size;
}

InstallDescription describe(const fs::path& bundle, const InfoPlist& values)
{
    InstallDescription d;
    d.name = values.name.empty() ? values.executable : values.name;
    // The ".app" ending is relied on by package(), which cuts four characters off to form the file
    // names.
    d.folder = file_name_from(d.name, values.executable) + ".app";
    d.identifier = values.identifier;
    d.executable = values.executable;
    d.version = values.bundle_version;
    if (!values.startup_wm_class.empty())
        d.startup_wm_class = values.startup_wm_class;
    if (values.icon_file) {
        d.icon_file = values.icon_file;
        d.icon_size = icon_size(bundle / "Contents" / "Resources" / *values.icon_file);
    }
    check_description(d);
    const fs::path launcher = bundle / "Contents" / "MacOS" / d.executable;
    try {
        // Whether the program runs in a terminal comes from the launcher's own configuration, not
        // from Info.plist. A launcher that cannot be read ends in the same message as one without
        // a configuration, with the cause in parentheses.
        d.terminal = (read_burned_block(read_file(launcher)).flags & flag_console_app) != 0;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("the bundle's launcher " + launcher.string() +
                                 " carries no launch configuration (" + error.what() + "); pack it again");
    }
    return d;
}

}  // namespace

void package(const PackageSettings& settings)
{
    std::error_code error;
    if (!fs::is_directory(settings.bundle / "Contents", error))
        throw std::runtime_error("the bundle " + settings.bundle.string() + " has no Contents folder");
    const InfoPlist values = read_info_plist(settings.bundle / "Contents" / "Info.plist");
    const InstallDescription d = describe(settings.bundle, values);
    // Read before the output folder is made, so a missing installer program stops the run with
    // nothing created.
    const std::vector<char> program = read_file(own_parts().installer);
    fs::create_directories(settings.out);

    // For the folder "Notes.app" and version 1.2 this gives "Notes-1.2-linux-x86_64"; the archive
    // and the installer add their endings to it.
    const std::string base = d.folder.substr(0, d.folder.size() - 4) + "-" + d.version + "-linux-x86_64";
    DebianPackageInput deb{settings.bundle, d, d.executable, settings.maintainer,
                           settings.summary.value_or(d.name + (d.terminal ? " command-line" : " desktop") +
                                                     " application"),
                           settings.copyright,
                           fs::exists(settings.bundle / "Contents" / "Frameworks" / "libtavrel-update.so", error)};
    // Tested before the first temporary file exists, though just the Debian package needs it, so a
    // version that does not fit yields none of the three.
    if (!is_debian_version(d.version))
        throw std::runtime_error("the version " + d.version + " is no Debian version (a digit first, "
                                 "then letters, digits, . + ~); pack the bundle with such a --version");
    // All three names are claimed before the slow work starts, so one that is already taken is
    // reported at once. Being locals of this function, they also outlive every step that can
    // throw.
    NewFile download(settings.out / (base + ".tar.gz"));
    NewFile installer(settings.out / (base + ".sh"));
    NewFile debian(settings.out / debian_package_name(deb));

    {
        const int fd = ::open(download.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot write " + download.path() + ": " + system_error_text());
        // The descriptor is a plain int with no owner, so it has to be closed here before the
        // exception goes on.
        try {
            write_bundle_archive(settings.bundle, fd, d.folder);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0)
            throw std::runtime_error("cannot write " + download.path() + ": " + system_error_text());
    }
    // The installer gets the bytes of the finished download, read back from disk, so both files
    // carry the same archive.
    const std::vector<char> archive = read_file(download.path());
    write_file_atomically(installer.path(), installer_file(d, program, archive), 0755);
    // Needed besides the mode given above, because commit() sets the mode again and its default
    // would take the execute bits away.
    installer.set_mode(0755);
    ::unlink(debian.path().c_str());  // dpkg-deb writes the package itself
    write_debian_package(deb, debian.path());

    // The last point at which the run can be given up with none of the files under its final name.
    throw_if_interrupted();
    {
        // Lives just for the three renames; the block ends its effect before the report is
        // printed.
        const StopSignalsHeld held;
        download.commit();
        installer.commit();
        debian.commit();
    }
    // Uses the names computed earlier, since path() of each file is empty after its commit.
    std::printf("Packaged %s %s into %s:\n", d.name.c_str(), d.version.c_str(), settings.out.c_str());
    std::printf("  %s.tar.gz (the download: a %s folder to unpack anywhere)\n", base.c_str(), d.folder.c_str());
    std::printf("  %s.sh (installs for one user: sh %s.sh)\n", base.c_str(), base.c_str());
    std::printf("  %s (installs for every user: apt install ./%s)\n", debian_package_name(deb).c_str(),
                debian_package_name(deb).c_str());
}

}  // namespace tavrel
