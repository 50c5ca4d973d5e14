// The check of an application class-data archive before the JVM maps it. The JVM trusts the
// archive's header for the extent of what it maps, so an archive cut short (a failed copy, a full
// disk) ends every start with SIGBUS. tavrel-pack records the archive's size beside the option
// that names it; an archive of another size is left out, with one log line, and the JVM starts
// with the runtime's own archive. One look at the file's size, never a read of it.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/block_format.h"
#include "launcher/jvm_launch_steps.h"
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
        // A file that is not there, or not a regular file, is not the archive either.
        const std::string file(path);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::is_regular_file(file, error)
                                        ? std::filesystem::file_size(file, error)
                                        : static_cast<std::uintmax_t>(-1);
        const bool found = !error && size != static_cast<std::uintmax_t>(-1);
        if (found && size == *packed)
            return;
        platform::LogHandle* log = platform::log_create("quenmar.tavrel", "launch");
        if (platform::log_default_enabled(log)) {
            const std::string what = found ? "has " + std::to_string(size) + " bytes" : "is missing";
            platform::log_default(log,
                                  "The class-data archive %s %s, not the %ju bytes packed with the "
                                  "application; the application starts without it.",
                                  file.c_str(), what.c_str(), *packed);
        }
        options.erase(option);
        return;
    }
}

}  // namespace tavrel
