// The check of an application class-data archive before the JVM maps it. The JVM trusts the
// archive's header for the extent of what it maps, so an archive cut short (a failed copy, a full
// disk) ends every start with SIGBUS. tavrel-pack records the archive's size beside the option
// that names it; an archive of another size is left out, with one log line, and the JVM starts
// with the runtime's own archive. One stat, never a read of the file.
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/block_format.h"
#include "launcher/java_launch_steps.h"
#include "platform/system_log.h"

namespace tavrel {
namespace {

// The path of a class-data option of the application's, or empty.
std::string_view archive_path(std::string_view option)
{
    for (std::string_view prefix : {"-XX:SharedArchiveFile=", "-XX:AOTCache="}) {
        if (option.starts_with(prefix))
            return option.substr(prefix.size());
    }
    return {};
}

std::optional<std::uintmax_t> recorded_size(const std::vector<std::string>& options)
{
    for (std::string_view option : options) {
        const std::string_view prefix = archive_size_option;
        if (!option.starts_with(prefix))
            continue;
        std::string_view digits = option.substr(prefix.size());
        std::uintmax_t size = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (error == std::errc() && end == digits.data() + digits.size())
            return size;
    }
    return std::nullopt;
}

}  // namespace

void leave_out_damaged_archive(std::vector<std::string>& options)
{
    std::optional<std::uintmax_t> packed = recorded_size(options);
    if (!packed)
        return;
    for (auto option = options.begin(); option != options.end(); ++option) {
        std::string_view path = archive_path(*option);
        if (path.empty())
            continue;
        struct stat status {};
        std::string file(path);
        if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            status.st_size = -1;
        if (status.st_size >= 0 && static_cast<std::uintmax_t>(status.st_size) == *packed)
            return;
        platform::LogHandle* log = platform::log_create("quenmar.tavrel", "launch");
        if (platform::log_default_enabled(log)) {
            std::string found = status.st_size < 0 ? "is missing"
                                                   : "has " + std::to_string(status.st_size) + " bytes";
            platform::log_default(log,
                                  "The class-data archive %s %s, not the %ju bytes packed with the "
                                  "application; the application starts without it.",
                                  file.c_str(), found.c_str(), *packed);
        }
        options.erase(option);
        return;
    }
}

}  // namespace tavrel
