// The Debian package: its tree is laid out in a temporary folder beside the output (the package
// tree in root/, and the debian/control that dpkg-shlibdeps reads its package name from), the
// dependencies are read from it, and dpkg-deb builds it with every file owned by root.
#include "tools/pack/debian_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tools/installer/desktop_entry.h"
#include "tools/pack/file_io.h"
#include "tools/pack/run_program.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The programs run through env, which finds them on PATH and (with -C) runs them in a folder.
constexpr const char* env_program = "/usr/bin/env";

// The libraries that the launcher and the update framework load only when they need them, so
// that no program's list of needed libraries names them.
constexpr const char* toolkit_library = "libgtk-3.so.0";
// These sonames are looked up one by one through package_of_library, and just for a bundle that is
// updated online; another bundle's package does not name them.
constexpr const char* update_libraries[] = {"libarchive.so.13", "libcurl.so.4", "libssl.so.3",
                                            "libz.so.1", "libplist-2.0.so.3"};

// Owns the work folder for the length of write_debian_package: the destructor removes the whole
// tree on a normal return and also when a later step throws.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const fs::path& beside)
    {
        // For an output out/app.deb the pattern is out/.app.deb.tmp-XXXXXX. mkdtemp overwrites the
        // six X's in this string's own buffer, so the string holds the real name afterwards.
        std::string pattern = (beside.parent_path() / ("." + beside.filename().string() + ".tmp-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder in " + beside.parent_path().string() + ": " +
                                     system_error_text());
        path_ = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of a destructor, which
        // would end the program if it ran while another exception was unwinding.
        fs::remove_all(path_, error);
    }
    // A copy would remove the folder when it died, while the first object was still using it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Two or more characters from a-z, 0-9, "+", "-" and ".", beginning with a letter or digit:
// "my-app" passes, "a", "My-app" and "-app" do not. The name also becomes a folder under /opt and
// the command in /usr/bin.
bool is_package_name(const std::string& name)
{
    return name.size() >= 2 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           }) && name.front() != '-' && name.front() != '+' && name.front() != '.';
}

bool is_maintainer(const std::string& text)
{
    // An empty text gives npos here, and the test for that comes before text.back() below, which
    // must not be called on an empty string. A "<" at position 0 fails too, since the name in
    // front of it would be missing.
    const std::size_t open = text.find('<');
    return is_printable_utf8(text) && open != std::string::npos && open > 0 && text.back() == '>' &&
           text.find('@', open) != std::string::npos && text.find(',') == std::string::npos;
}

void write_text(const fs::path& path, const std::string& text, mode_t mode = 0644)
{
    fs::create_directories(path.parent_path());
    write_file_atomically(path, text, mode);
}

// The paths come back relative to the work folder, as "root/opt/...", because strip and
// dpkg-shlibdeps are run with that folder as their current one. Links are skipped, so a library
// with several link names is listed once.
std::vector<std::string> elf_files(const fs::path& tree, const fs::path& root)
{
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        char magic[4] = {};
        // A file shorter than four bytes fails the read and is passed over. The literal is in two
        // pieces because a hex escape takes every hex digit that follows, and the "E" of "ELF" is
        // one.
        if (file.read(magic, 4) && std::string_view(magic, 4) == "\x7f" "ELF")
            files.push_back(entry.path().lexically_relative(root.parent_path()).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Debian's permissions for an installed tree: folders 0755, programs 0755, every other file
// (shared libraries too, which are mapped, not run) 0644.
void normalise_modes(const fs::path& tree, const std::vector<std::string>& elf, const fs::path& work)
{
    fs::permissions(tree, fs::perms(0755));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_symlink())
            continue;
        if (entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms(0755));
            continue;
        }
        const std::string name = entry.path().filename().string();
        const bool library = name.ends_with(".so") || name.find(".so.") != std::string::npos;
        // A single execute bit, whoever it is for, makes a file a program: 0700 becomes 0755 and
        // 0600 becomes 0644. A library such as libjvm.so at 0755 becomes 0644, as its name rules
        // it out first.
        const bool program = (static_cast<unsigned>(entry.status().permissions()) & 0111) != 0 && !library;
        fs::permissions(entry.path(), fs::perms(program ? 0755 : 0644));
    }
    // Symbols and debug information are of no use to an installed copy.
    std::vector<std::string> arguments{"-C", work.string(), "strip", "--strip-unneeded"};
    arguments.insert(arguments.end(), elf.begin(), elf.end());
    // Without a file name strip would look for a.out, so an empty list skips the run.
    if (!elf.empty())
        run_program("/usr/bin/env", arguments);
}

// Splits at a comma and a space, so version conditions stay with their package: "libc6 (>= 2.34),
// zlib1g" has its separator at 15, which gives characters 0 to 14 as the first item and starts the
// next at 17. Empty items are dropped.
std::vector<std::string> split_list(const std::string& list)
{
    std::vector<std::string> items;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find(", ", start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 2;
    }
    return items;
}

// The dependencies that dpkg-shlibdeps finds for the package's programs and libraries.
std::vector<std::string> library_dependencies(const fs::path& work, const std::vector<std::string>& elf)
{
    // With -O the result is printed on standard output instead of being written to a substvars
    // file; the loop below looks for its shlibs:Depends line. No such line gives an empty list.
    std::vector<std::string> arguments{"-C", work.string(), "dpkg-shlibdeps", "-O", "--ignore-missing-info"};
    for (const std::string& file : elf)
        arguments.push_back("-e" + file);
    const ProgramResult result = run_program(env_program, arguments);
    const std::string key = "shlibs:Depends=";
    for (std::size_t start = 0; start < result.standard_output.size();) {
        std::size_t end = result.standard_output.find('\n', start);
        if (end == std::string::npos)
            end = result.standard_output.size();
        const std::string line = result.standard_output.substr(start, end - start);
        if (line.starts_with(key))
            return split_list(line.substr(key.size()));
        start = end + 1;
    }
    return {};
}

// The installed package that holds a library of this name, or "" (with a warning) when none does.
std::string package_of_library(const std::string& soname)
{
    const ProgramResult result =
        run_bounded(env_program, {"dpkg-query", "-S", "*/" + soname}, {}, std::nullopt);
    const std::string& out = result.standard_output;
    // dpkg-query prints lines like "libgtk-3-0:amd64: /usr/lib/...", or "a, b: /path" when
    // packages share a file. Cutting at the first colon or comma leaves the first package's plain
    // name, without its architecture.
    const std::size_t colon = out.find_first_of(":,");
    if (result.end != ProgramResult::End::exited || result.code != 0 || colon == std::string::npos || colon == 0) {
        std::fprintf(stderr, "tavrel-pack: warning: no installed Debian package holds %s, which the "
                             "bundle loads when it needs it; the package does not name it\n",
                     soname.c_str());
        return "";
    }
    return out.substr(0, colon);
}

void add_package(std::vector<std::string>& list, const std::string& package)
{
    // package_of_library gives "" for a library that no package holds; it must not become an empty
    // item in the joined list.
    if (package.empty())
        return;
    for (const std::string& item : list)
        if (item == package || item.starts_with(package + " "))
            return;
    list.push_back(package);
}

std::uintmax_t installed_kib(const fs::path& root)
{
    std::uintmax_t kib = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == "DEBIAN")
            continue;
        // File sizes are rounded up to whole KiB: 1 byte counts 1, 1025 bytes count 2, an empty
        // file 0. Folders and links count 1 each.
        kib += entry.is_regular_file() && !entry.is_symlink() ? (entry.file_size() + 1023) / 1024 : 1;
    }
    return kib;
}

// The date in the form a Debian changelog's closing line takes. The offset can be a fixed "+0000"
// because gmtime_r breaks the time down in UTC.
std::string utc_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
    return text;
}

}  // namespace

// "-" is refused because it would start a Debian revision, and ":" because it would end an epoch:
// "1.0~rc1" passes, "1.0-2" and "v1.0" do not.
bool is_debian_version(const std::string& version)
{
    return !version.empty() && version.front() >= '0' && version.front() <= '9' &&
           std::all_of(version.begin(), version.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '+' || c == '~';
           });
}

std::string debian_package_name(const DebianPackageInput& input)
{
    return input.package + "_" + input.description.version + "_amd64.deb";
}

void write_debian_package(const DebianPackageInput& input, const fs::path& path)
{
    const InstallDescription& d = input.description;
    // The checks come before the temporary folder is made, so a refused request leaves nothing on
    // disk.
    if (!is_package_name(input.package))
        throw std::runtime_error("the bundle's file system name \"" + input.package + "\" is no Debian "
                                 "package name (two or more of a-z, 0-9, + - .)");
    if (!is_debian_version(d.version))
        throw std::runtime_error("the version " + d.version + " is no Debian version (a digit first, "
                                 "then letters, digits, . + ~); pack the bundle with such a --version");
    if (!is_maintainer(input.maintainer))
        throw std::runtime_error("--maintainer \"" + input.maintainer + "\" is not NAME <ADDRESS>");
    if (!is_printable_utf8(input.summary) || input.summary.empty())
        throw std::runtime_error("the package's summary is empty or holds a control character");

    const TemporaryFolder work(path);
    const fs::path root = work.path() / "root";
    const fs::path installed = fs::path("/opt") / input.package / d.folder;
    // relative_path drops the leading "/". Joining an absolute path to root would discard root and
    // name the real /opt.
    const fs::path tree = root / installed.relative_path();
    fs::create_directories(tree.parent_path());
    // Links are copied as links; following them would carry their targets a second time as full
    // files.
    fs::copy(input.bundle, tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::vector<std::string> elf = elf_files(tree, root);
    normalise_modes(tree, elf, work.path());
    const fs::path launcher = installed / "Contents" / "MacOS" / d.executable;

    fs::create_directories(root / "usr" / "bin");
    // The link holds the path the launcher has once installed, so inside the work tree it points
    // outside the tree.
    fs::create_symlink(launcher, root / "usr" / "bin" / input.package);
    DesktopEntry entry{d.name, launcher, std::nullopt, d.terminal, d.startup_wm_class};
    if (d.icon_file && d.icon_size != 0) {
        const std::string size = std::to_string(d.icon_size);
        const fs::path icon = root / "usr" / "share" / "icons" / "hicolor" / (size + "x" + size) / "apps" /
                              (d.identifier + ".png");
        fs::create_directories(icon.parent_path());
        fs::copy_file(tree / "Contents" / "Resources" / *d.icon_file, icon);
        // An icon in the hicolor theme is named without folder or extension. With an icon_size of
        // 0 there is no size folder to put it in, and the entry takes the installed file's full
        // path instead.
        entry.icon = d.identifier;
    } else if (d.icon_file) {
        entry.icon = (installed / "Contents" / "Resources" / *d.icon_file).string();
    }
    write_text(root / "usr" / "share" / "applications" / (d.identifier + ".desktop"), desktop_entry_text(entry));

    const fs::path doc = root / "usr" / "share" / "doc" / input.package;
    if (input.copyright) {
        const std::vector<char> text = read_file(*input.copyright);
        write_text(doc / "copyright", std::string(text.begin(), text.end()));
    } else {
        write_text(doc / "copyright", d.name + " " + d.version + ", packed by " + input.maintainer +
                                          ".\nThe application's licence is the one its publisher gives.\n");
    }
    // The changelog format is strict about its last line: one space before the "--" and two
    // between the maintainer and the date.
    write_text(doc / "changelog", input.package + " (" + d.version + ") unstable; urgency=medium\n\n  * " +
                                      d.name + " " + d.version + ".\n\n -- " + input.maintainer + "  " +
                                      utc_date() + "\n");
    // gzip replaces changelog with changelog.gz; -n leaves the file's name and time out of it.
    // This has to precede installed_kib, which counts the files as they will be packed.
    run_program(env_program, {"gzip", "-9n", (doc / "changelog").string()});

    // This file lies beside root, so it is not packed; the package's own control file is the one
    // in root/DEBIAN.
    write_text(work.path() / "debian" / "control",
               "Source: " + input.package + "\n\nPackage: " + input.package + "\nArchitecture: amd64\n");
    std::vector<std::string> depends = library_dependencies(work.path(), elf);
    std::vector<std::string> recommends;
    // The dependencies from dpkg-shlibdeps are in the list first, so add_package keeps their
    // version conditions. A terminal application merely recommends the toolkit and can be
    // installed without it.
    add_package(d.terminal ? recommends : depends, package_of_library(toolkit_library));
    if (input.updated_online)
        for (const char* library : update_libraries)
            add_package(depends, package_of_library(library));
    auto joined = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& item : list)
            text += (text.empty() ? "" : ", ") + item;
        return text;
    };
    std::string control = "Package: " + input.package + "\nVersion: " + d.version +
                          "\nArchitecture: amd64\nMaintainer: " + input.maintainer +
                          "\nInstalled-Size: " + std::to_string(installed_kib(root)) + "\n";
    if (!depends.empty())
        control += "Depends: " + joined(depends) + "\n";
    if (!recommends.empty())
        control += "Recommends: " + joined(recommends) + "\n";
    // In a control file a line that begins with a space continues the field above it, so the
    // second line is the long part of the description.
    control += "Section: misc\nPriority: optional\nDescription: " + input.summary + "\n " + d.name +
               " with the Java runtime it runs on, installed in /opt/" + input.package + ".\n";
    write_text(root / "DEBIAN" / "control", control);
    // create_directories leaves the mode to the umask, and normalise_modes began below this
    // folder, at the bundle's copy. dpkg-deb records it as the package's top entry.
    fs::permissions(root, fs::perms(0755));
    // This comes last, since dpkg-deb packs what root holds at this moment. The files on disk
    // belong to the user who runs the tool; --root-owner-group records root as their owner without
    // needing root's rights.
    run_program(env_program, {"dpkg-deb", "--root-owner-group", "--build", root.string(), path.string()});
}

}  // namespace tavrel
