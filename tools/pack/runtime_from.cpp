// --runtime-from: the comparison of two runtime images and the archives taken over. The earlier
// bundle is only read, each of its files opened without following a link and checked to be a
// regular file before a byte is read.
#include "tools/pack/runtime_from.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/pack/bundle_mark.h"
#include "tools/pack/file_io.h"
#include "tools/pack/run_program.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// Why the earlier bundle's runtime cannot be compared: the pack goes on with its own archives.
struct Unusable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One entry of an image, as far as the comparison goes.
struct Entry {
    fs::file_type type = fs::file_type::none;
    fs::perms permissions = fs::perms::none;
    fs::path link_target;  // of a symbolic link
};

bool is_archive(const fs::path& relative)
{
    return std::any_of(std::begin(class_data_archive_paths), std::end(class_data_archive_paths),
                       [&](const char* archive) { return relative == archive; });
}

// Every entry under `home` but the archives, by path relative to it; links are listed, not
// followed.
std::map<fs::path, Entry> image_entries(const fs::path& home)
{
    std::map<fs::path, Entry> entries;
    std::error_code error;
    fs::recursive_directory_iterator walk(home, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path relative = walk->path().lexically_relative(home);
        if (is_archive(relative))
            continue;
        const fs::file_status status = fs::symlink_status(walk->path(), error);
        if (error)
            break;
        Entry entry{status.type(), status.permissions(), {}};
        if (entry.type == fs::file_type::symlink)
            entry.link_target = fs::read_symlink(walk->path(), error);
        if (error)
            break;
        entries.emplace(relative, std::move(entry));
    }
    if (error)
        throw Unusable("cannot list " + home.string() + ": " + error.message());
    return entries;
}

// A file opened for reading without following a link at its place, and only if it is regular.
class RegularFile {
public:
    explicit RegularFile(const fs::path& path) : path_(path)
    {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (descriptor_ < 0 || ::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))
            throw Unusable("cannot read " + path.string() +
                           (descriptor_ < 0 ? ": " + system_error_text() : ": not a regular file"));
        mode_ = status.st_mode & 07777;
    }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }

    mode_t mode() const { return mode_; }

    // Up to `size` next bytes into `buffer`; 0 at the end.
    std::size_t read_some(char* buffer, std::size_t size)
    {
        for (;;) {
            const ssize_t got = ::read(descriptor_, buffer, size);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                throw Unusable("cannot read " + path_.string() + ": " + system_error_text());
        }
    }

    std::vector<char> content()
    {
        std::vector<char> bytes;
        std::array<char, 1 << 16> chunk;
        while (std::size_t got = read_some(chunk.data(), chunk.size()))
            bytes.insert(bytes.end(), chunk.data(), chunk.data() + got);
        return bytes;
    }

private:
    fs::path path_;
    int descriptor_ = -1;
    mode_t mode_ = 0;
};

// Fills `buffer` as far as the file goes; fewer bytes only at its end.
std::size_t read_full(RegularFile& file, std::vector<char>& buffer)
{
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const std::size_t got = file.read_some(buffer.data() + filled, buffer.size() - filled);
        if (got == 0)
            break;
        filled += got;
    }
    return filled;
}

bool same_content(const fs::path& one, const fs::path& other)
{
    RegularFile first(one), second(other);
    std::vector<char> first_bytes(1 << 16), second_bytes(1 << 16);
    for (;;) {
        const std::size_t first_size = read_full(first, first_bytes);
        const std::size_t second_size = read_full(second, second_bytes);
        if (first_size != second_size ||
            !std::equal(first_bytes.begin(), first_bytes.begin() + first_size,
                        second_bytes.begin()))
            return false;
        if (first_size == 0)
            return true;
    }
}

// The first path (in path order) at which the two images differ, with what differs; none when
// they are the same but for their archives.
std::optional<std::string> first_difference(const fs::path& earlier_home, const fs::path& home)
{
    const std::map<fs::path, Entry> earlier = image_entries(earlier_home);
    const std::map<fs::path, Entry> current = image_entries(home);
    auto old_entry = earlier.begin();
    auto new_entry = current.begin();
    while (old_entry != earlier.end() || new_entry != current.end()) {
        if (new_entry == current.end() ||
            (old_entry != earlier.end() && old_entry->first < new_entry->first))
            return old_entry->first.string() + ", which only the earlier runtime has";
        if (old_entry == earlier.end() || new_entry->first < old_entry->first)
            return new_entry->first.string() + ", which only the new runtime has";
        const Entry& was = old_entry->second;
        const Entry& is = new_entry->second;
        const std::string name = new_entry->first.string();
        if (was.type != is.type)
            return name + ", another kind of file";
        if (was.type != fs::file_type::symlink && was.permissions != is.permissions)
            return name + ", other permissions";
        if (was.type == fs::file_type::symlink && was.link_target != is.link_target)
            return name + ", a link to another place";
        if (was.type == fs::file_type::regular &&
            !same_content(earlier_home / old_entry->first, home / new_entry->first))
            return name;
        ++old_entry;
        ++new_entry;
    }
    return std::nullopt;
}

// The earlier bundle's runtime image home, each folder on the way a real one.
fs::path earlier_image_home(const fs::path& earlier)
{
    if (std::optional<std::string> why = not_a_built_bundle(earlier))
        throw Unusable("it is not a bundle built by tavrel-pack (" + *why + ")");
    fs::path home = earlier;
    for (const char* step : {"Contents", "runtime", "Contents", "Home"}) {
        home /= step;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(home, error);
        if (fs::is_symlink(status))
            throw Unusable("its runtime is a link to a JDK, not a runtime image");
        if (!fs::is_directory(status))
            throw Unusable("it has no runtime image (no " + home.string() + ")");
    }
    return home;
}

// Whether the image's JVM maps its archives; -Xshare:on makes it refuse to start otherwise.
bool archives_map(const fs::path& home)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-Xshare:on", "-version"},
          std::vector<std::string>{"-XX:-UseCompressedOops", "-Xshare:on", "-version"}}) {
        const ProgramResult result =
            run_bounded(home / "bin" / "java", arguments, {}, std::nullopt);
        if (result.end != ProgramResult::End::exited || result.code != 0)
            return false;
    }
    return true;
}

struct Archive {
    std::vector<char> content;
    mode_t mode = 0;
};

Archive read_archive(const fs::path& path)
{
    RegularFile file(path);
    Archive archive;
    archive.mode = file.mode();
    archive.content = file.content();
    return archive;
}

void write_archives(const fs::path& home, const std::vector<Archive>& archives)
{
    for (std::size_t i = 0; i < archives.size(); ++i)
        write_file_atomically(home / class_data_archive_paths[i], archives[i].content,
                              archives[i].mode);
}

}  // namespace

void take_over_class_data_archives(const fs::path& earlier, const fs::path& home)
{
    std::vector<Archive> earlier_archives, new_archives;
    try {
        const fs::path earlier_home = earlier_image_home(earlier);
        if (std::optional<std::string> difference = first_difference(earlier_home, home)) {
            std::printf("The runtime differs from %s's (%s): its class-data archives are written "
                        "anew\n", earlier.c_str(), difference->c_str());
            std::fflush(stdout);
            return;
        }
        for (const char* archive : class_data_archive_paths) {
            std::error_code error;
            if (!fs::is_regular_file(fs::symlink_status(earlier_home / archive, error)))
                throw Unusable("its runtime has no " + std::string(archive));
            earlier_archives.push_back(read_archive(earlier_home / archive));
            new_archives.push_back(read_archive(home / archive));
        }
    } catch (const Unusable& why) {
        std::fprintf(stderr, "tavrel-pack: warning: --runtime-from %s: %s; the class-data archives "
                     "are written anew\n", earlier.c_str(), why.what());
        return;
    } catch (const fs::filesystem_error& why) {
        std::fprintf(stderr, "tavrel-pack: warning: --runtime-from %s cannot be read (%s); the "
                     "class-data archives are written anew\n", earlier.c_str(),
                     why.code().message().c_str());
        return;
    }
    write_archives(home, earlier_archives);
    // Only an archive the image's own JVM maps is shipped: one it rejects would leave every
    // start of the bundle without class-data sharing.
    if (!archives_map(home)) {
        write_archives(home, new_archives);
        std::fprintf(stderr, "tavrel-pack: warning: --runtime-from %s: the runtime's JVM does not "
                     "map that runtime's class-data archives; they are written anew\n",
                     earlier.c_str());
        return;
    }
    std::printf("The runtime is the same as %s's: its class-data archives are taken over "
                "unchanged, so that an update need not carry them\n", earlier.c_str());
    std::fflush(stdout);
}

}  // namespace tavrel
