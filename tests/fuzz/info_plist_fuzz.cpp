// Fuzz target: reading Info.plist, XML or binary, as the launcher's probe (one string value)
// and the update framework (its settings) do. The input is written to a file of a private
// temporary directory, since both read a path. Both readers agree on the bundle version, and
// the settings always hold a usable check interval.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/src/settings.h"
#include "platform/bundle.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using tavrel::fuzz::check;

// The file all runs of this process write; the directory goes when the process ends.
class PlistFile {
public:
    PlistFile()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavrel-fuzz-XXXXXX";
        check(mkdtemp(pattern.data()) != nullptr, "a temporary directory can be made");
        directory_ = pattern;
        path_ = directory_ + "/Info.plist";
    }
    PlistFile(const PlistFile&) = delete;
    PlistFile& operator=(const PlistFile&) = delete;
    ~PlistFile()
    {
        std::remove(path_.c_str());
        std::remove(directory_.c_str());
    }

    const std::string& write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        check(file != nullptr, "the input file can be written");
        const bool written = std::fwrite(data, 1, size, file) == size;
        check(std::fclose(file) == 0 && written, "the input file is written whole");
        return path_;
    }

private:
    std::string directory_;
    std::string path_;
};

// The text up to its first NUL: the framework reads plist strings as C strings.
std::optional<std::string> up_to_nul(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return text->substr(0, text->find('\0'));
}

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const PlistFile file;
    const std::string& path = file.write(data, size);

    const std::optional<std::string> version =
        tavrel::platform::info_plist_value(path, "CFBundleVersion");
    const std::optional<std::string> feed = tavrel::platform::info_plist_value(path, "TavrelFeedURL");
    tavrel::platform::info_plist_value(path, "");

    const tavrel::update::UpdateSettings settings = tavrel::update::read_update_settings(path.c_str());
    check(std::isfinite(settings.check_interval) && settings.check_interval > 0,
          "the check interval is a positive number of seconds");
    check(settings.bundle_version == up_to_nul(version), "both readers see the same bundle version");
    if (settings.feed_url)
        check(!settings.feed_url->empty() && settings.feed_url == up_to_nul(feed),
              "both readers see the same feed");
    check(settings.feed_url || !settings.problems.empty(), "a missing feed is a problem line");
    check(!settings.app_name.empty(), "the application has a name");
    for (const std::string& problem : settings.problems)
        check(starts_with(problem, "tavrel-update: "), "problem lines name the framework");
    return 0;
}
