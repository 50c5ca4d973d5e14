// Fuzz target: reading Info.plist, XML or binary, from memory and from a file (as the launcher's
// probe does) and as the update framework's settings. The input is written to a file of a
// private temporary directory. Every read gives values or a reason, the file and the memory
// read agree, and the settings always hold a usable check interval. An XML input that the
// reader takes reads as libplist itself reads it, value for value, and one whose top is no
// dictionary is one for libplist too.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "framework/src/settings.h"
#include "info_plist/info_plist.h"
#include "info_plist/keys.h"
#include "info_plist/linked_plist.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/info_plist/libplist_reference.h"
#include "tests/support/temp_dir.h"

namespace {

using tavrel::fuzz::check;

// The file all runs of this process write; the directory goes when the process ends.
class PlistFile {
public:
    PlistFile() : path_((directory_.path() / "Info.plist").string()) {}

    const std::string& write(const std::uint8_t* data, std::size_t size) const
    {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        check(file != nullptr, "the input file can be written");
        const bool written = std::fwrite(data, 1, size, file) == size;
        check(std::fclose(file) == 0 && written, "the input file is written whole");
        return path_;
    }

private:
    tavrel::test::TempDir directory_;
    std::string path_;
};

bool starts_with(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const PlistFile file;
    const std::string& path = file.write(data, size);

    namespace info = tavrel::info_plist;
    const info::ReadResult from_memory =
        info::parse(std::string_view(reinterpret_cast<const char*>(data), size), info::linked_libplist);
    const info::ReadResult from_file = info::read_file(path, info::linked_libplist);
    check(from_memory.plist.has_value() == from_memory.problem.empty(),
          "a read gives values or a reason, never both");
    check(from_file.problem == from_memory.problem, "the file reads as its bytes do");
    std::optional<std::string> version;
    std::optional<std::string> feed;
    if (from_memory.plist) {
        version = info::string_value(*from_memory.plist, info::bundle_version_key);
        feed = info::string_value(*from_memory.plist, info::feed_url_key);
        check(from_file.plist && from_file.plist->values.size() == from_memory.plist->values.size(),
              "the file holds the values its bytes do");
    }

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("bplist00") && size > 0 && size <= info::max_bytes) {
        const info::ReadResult libplist = tavrel::test::libplist_read(bytes);
        if (from_memory.plist) {
            const bool same =
                libplist.plist && tavrel::test::same_values(*from_memory.plist, *libplist.plist);
            if (!same) {
                std::fprintf(stderr, "reader: %s\nlibplist: %s\n",
                             tavrel::test::describe(from_memory).c_str(),
                             tavrel::test::describe(libplist).c_str());
            }
            check(same, "an XML file the reader takes reads as libplist reads it");
        } else if (from_memory.problem == "holds no dictionary at its top") {
            check(libplist.problem == from_memory.problem,
                  "an XML file with no dictionary at its top has none for libplist");
        }
    }

    const tavrel::update::UpdateSettings settings = tavrel::update::read_update_settings(path.c_str());
    check(std::isfinite(settings.check_interval) && settings.check_interval > 0,
          "the check interval is a positive number of seconds");
    check(settings.bundle_version == version, "the settings hold the file's bundle version");
    if (settings.feed_url)
        check(!settings.feed_url->empty() && settings.feed_url == feed,
              "the settings hold the file's feed");
    check(settings.feed_url || !settings.problems.empty(), "a missing feed is a problem line");
    check(!settings.app_name.empty(), "the application has a name");
    for (const std::string& problem : settings.problems)
        check(starts_with(problem, "tavrel-update: "), "problem lines name the framework");
    return 0;
}
