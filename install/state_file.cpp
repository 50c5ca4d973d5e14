// The installation's one-line records (see state_file.h).
#include "install/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_value_size = 255;

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

bool is_identifier_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

bool is_record_value(std::string_view value)
{
    if (value.empty() || value.size() > max_value_size)
        return false;
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void make_private_folders(const fs::path& folder)
{
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot create " + built.string());
    }
}

}  // namespace

std::optional<fs::path> state_file_path(std::string_view identifier, std::string_view name,
                                        const char* xdg_state_home, const char* home)
{
    if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.')
        return std::nullopt;
    for (char c : identifier) {
        if (!is_identifier_character(c))
            return std::nullopt;
    }
    fs::path state;
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/')
        state = xdg_state_home;
    else if (home != nullptr && home[0] == '/')
        state = fs::path(home) / ".local" / "state";
    else
        return std::nullopt;
    return state / "tavrel" / std::string(identifier) / std::string(name);
}

std::optional<fs::path> state_file_path(std::string_view identifier, std::string_view name)
{
    return state_file_path(identifier, name, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

void remember_state_value(const fs::path& record, std::string_view key, const std::string& value)
{
    if (!is_record_value(value))
        throw std::invalid_argument("the value \"" + value + "\" cannot be recorded");
    const fs::path folder = record.parent_path();
    make_private_folders(folder);
    std::string temporary = (folder / ("." + record.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        fail("cannot write in " + folder.string());
    const std::string line = std::string(key) + "=" + value + "\n";
    bool ok = write_all(fd, line) && fsync(fd) == 0;
    int cause = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && rename(temporary.c_str(), record.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        errno = cause;
        fail("cannot write " + record.string());
    }
    // The rename itself must reach the disk before the record counts as written.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0 || fsync(folder_fd) != 0) {
        if (folder_fd >= 0)
            close(folder_fd);
        fail("cannot sync " + folder.string());
    }
    close(folder_fd);
}

std::optional<std::string> remembered_state_value(const fs::path& record, std::string_view key)
{
    const std::string prefix = std::string(key) + "=";
    // Opened without waiting, and read only when it is a regular file: a FIFO in the record's
    // place would otherwise hold every check that finds an update for ever.
    const int fd = open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0 || text.size() > max_value_size + prefix.size() + 1)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    if (!text.starts_with(prefix) || !text.ends_with('\n'))
        return std::nullopt;
    std::string value = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    if (!is_record_value(value))
        return std::nullopt;
    return value;
}

void forget_copy_records(std::string_view identifier)
{
    for (std::string_view name : {failed_version_record, skipped_version_record, rollout_record}) {
        const std::optional<fs::path> record = state_file_path(identifier, name);
        if (record && unlink(record->c_str()) != 0 && errno != ENOENT)
            fail("cannot remove " + record->string());
    }
}

}  // namespace tavrel::install
