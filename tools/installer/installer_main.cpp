// tavrel-installer: the program that the per-user installer script carries and runs once it
// has checked what it carries, and that the install leaves behind as the uninstaller:
//   tavrel-installer install --archive FILE --description FILE [--dir FOLDER]
//   tavrel-installer uninstall --description FILE
//   uninstall            (the installed copy, no arguments: the record beside it)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/installer/install_description.h"
#include "tools/installer/user_install.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;

// Turns the command line into one call of install_for_user or uninstall_for_user. main hands the
// words to run, which finds the user's folders, collects the options and picks the command;
// failures below arrive as exceptions and become one line on stderr. The exit status is 0 when the
// work is done, 1 after an exception and 2 for a command line that run does not accept.
constexpr const char* usage =
    "usage: INSTALLER [--dir FOLDER]    install for this user (into FOLDER instead of ~/.local/share/ID)\n"
    "       INSTALLER --uninstall       remove what the install wrote\n";

// The kernel's link names the running file however it was started, through PATH or a relative
// path. The result serves both to find the record beside the program and as the file to copy as
// the uninstaller.
fs::path own_path()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find this program's own file: " + error.message());
    return path;
}

InstallDescription read_description(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw std::runtime_error("cannot read the installer's description " + path);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    std::fclose(file);
    return parse_description(text);
}

// The folders are worked out first, so an unusable HOME ends every command before its options are
// looked at.
int run(const std::vector<std::string>& words)
{
    const UserFolders folders = user_folders(std::getenv("HOME"), std::getenv("XDG_DATA_HOME"));
    if (words.empty()) {
        // This name has to match record_name in user_install.cpp, since the install puts the
        // record and the uninstaller in the same folder.
        uninstall_for_user(own_path().parent_path() / "install-record", folders);
        return 0;
    }
    std::optional<std::string> archive, description, dir;
    const std::string& command = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Accepts "--dir X", moving i past the value, and "--dir=X". A last word "--dir" with
        // nothing after it matches neither form and is reported as unknown. A repeated option
        // keeps its last value.
        auto value = [&](const std::string& name, std::optional<std::string>& into) {
            if (word == name && i + 1 < words.size()) {
                into = words[++i];
                return true;
            }
            if (word.starts_with(name + "=")) {
                into = word.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        if (!value("--archive", archive) && !value("--description", description) && !value("--dir", dir)) {
            std::fprintf(stderr, "The installer does not know \"%s\".\n%s", word.c_str(), usage);
            return 2;
        }
    }
    if (command == "install" && archive && description) {
        // "--dir=" gets here as a present but empty value, which differs from leaving the option
        // out.
        if (dir && dir->empty()) {
            std::fprintf(stderr, "--dir needs a folder.\n%s", usage);
            return 2;
        }
        install_for_user({*archive, read_description(*description),
                          dir ? std::optional<fs::path>(*dir) : std::nullopt, own_path()},
                         folders);
        return 0;
    }
    // No folder is accepted here: the description only supplies the identifier that leads to the
    // record, and the record says where the bundle is.
    if (command == "uninstall" && description && !dir) {
        uninstall_for_user(install_record_path(folders, read_description(*description).identifier), folders);
        return 0;
    }
    std::fputs(usage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::string line = error.what();
        // Messages can quote paths and record lines, so line breaks are flattened to keep the
        // report on a single line.
        for (char& c : line)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(stderr, "The installer stopped: %s\n", line.c_str());
        return 1;
    }
}
