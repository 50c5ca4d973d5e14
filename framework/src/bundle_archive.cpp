// Extraction with libarchive, loaded at the first extraction: each entry's name and kind are
// checked before libarchive's disk writer sees it, and the writer itself refuses to follow links
// and ".." (a second line of defence). Then the staged bundle's Info.plist and launcher are
// checked.
#include "framework/src/bundle_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "framework/src/archive_library.h"
#include "framework/src/settings.h"
#include "install/install_steps.h"
#include "update_format/elf_file.h"
#include "update_format/link_rule.h"
#include "update_format/version_compare.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

// The components of a relative path, or none when one is empty, "." or "..".
std::vector<std::string> plain_components(const std::string& path)
{
    // Walks the path from slash to slash. "Contents/MacOS/" gives {Contents, MacOS}: the last
    // search starts at the end of the string and finds an empty part, which is allowed there.
    // "Contents//a", "/Contents" and "" give none, because their empty part is not a trailing one.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
        // A folder's name may end in "/"; nothing else may be empty.
        if (part.empty() && slash == std::string::npos && !parts.empty())
            return parts;
        // One bad component discards the parts collected so far, so a caller sees either the whole
        // path or nothing, never a shortened path that looks valid.
        if (part.empty() || part == "." || part == "..")
            return {};
        parts.push_back(std::move(part));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// Puts the components back together without a trailing slash, so "Contents/MacOS/" and
// "Contents/MacOS" become the same key when the extraction looks for repeated entries.
std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

std::string refused(const std::string& why, const std::string& name)
{
    return "The update's archive holds " + why + ": " + name + ".";
}

// Why the entry may not be extracted, or an empty string.
std::string entry_problem(const ArchiveLibrary& libarchive, archive_entry* entry)
{
    // libarchive gives null for a name that is missing or cannot be converted; it is turned into
    // an empty string here and refused below.
    const char* raw_name = libarchive.entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (name.empty())
        return refused("an entry without a name", "(none)");
    if (name.front() == '/')
        return refused("an entry with an absolute path", name);
    const std::vector<std::string> parts = plain_components(name);
    if (parts.empty())
        return refused("an entry that leaves the application's folder", name);
    if (parts.front() != "Contents")
        return refused("an entry outside Contents", name);
    // A hard link is marked by its link name rather than by a file type, so it has to be asked for
    // before the switch on the type.
    if (libarchive.entry_hardlink(entry) != nullptr)
        return refused("a hard link", name);
    switch (libarchive.entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return {};
    case AE_IFLNK: {
        const char* target = libarchive.entry_symlink(entry);
        // The first argument is the number of folders above the link: for "Contents/MacOS/tool" it
        // is 2, Contents and MacOS. A missing target is judged as an empty one. Only the verdict
        // `inside` lets the link through.
        if (trust::judge_link(parts.size() - 1, target ? target : "") != trust::LinkTarget::inside)
            return refused("a link that points outside the application's folder",
                           name + " -> " + (target ? target : ""));
        return {};
    }
    default:
        return refused("a device file, FIFO or socket", name);
    }
}

std::string archive_problem(const ArchiveLibrary& libarchive, archive* a, const std::string& what)
{
    const char* text = libarchive.error_string(a);
    return "The update's archive cannot be " + what + ": " + (text ? text : "unknown error") + ".";
}

// A failure of the disk writer. Its text names the step ("Write failed"); the system's reason
// (a full disk, a quota) is in its error number, which the reader's formats do not use that way.
std::string extract_problem(const ArchiveLibrary& libarchive, archive* writer,
                            const std::string& name)
{
    const char* text = libarchive.error_string(writer);
    const int number = libarchive.error_number(writer);
    // The entry's name is left out when it is empty, as for the final close. libarchive uses -1
    // for errors without a system number, so only a positive number is handed to strerror. A full
    // disk then reads like "... (Contents/a): Write failed: No space left on device."
    return "The update's archive cannot be extracted" + (name.empty() ? "" : " (" + name + ")") +
           ": " + (text ? text : "unknown error") +
           (number > 0 ? std::string(": ") + std::strerror(number) : std::string()) + ".";
}

// Moves one entry's data block by block, so memory use does not grow with the file. The block
// belongs to the reader and is valid only until its next read, so it is written before the loop
// goes on. Read errors are described from the reader and write errors from the writer, because
// each archive object holds its own error.
std::string copy_data(const ArchiveLibrary& libarchive, archive* reader, archive* writer,
                      const std::string& name)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = libarchive.read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        // ARCHIVE_WARN counts as a failure too, here and at the other status checks: content that
        // libarchive has doubts about is not installed.
        if (status != ARCHIVE_OK)
            return archive_problem(libarchive, reader, "read");
        if (libarchive.write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return extract_problem(libarchive, writer, name);
    }
}

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processor of this process's own executable, the launcher that runs the install.
std::optional<std::uint16_t> own_elf_machine()
{
    // The first 20 bytes are enough: in an ELF header the machine field takes bytes 18 and 19. A
    // shorter read gives no value, which check_staged_bundle treats as a mismatch.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header))
        return std::nullopt;
    return elf_machine(std::span<const char>(header, sizeof header));
}

}  // namespace

// Removes the group and other write bits that `shared_write` does not allow from what lies below
// `destination`; the folder itself is not visited. The entries' own modes are already masked
// during extraction, so this matters for folders that the disk writer made itself because the
// archive has no entry for them: their mode comes from the process's umask, such as 0775 with a
// umask of 002.
void drop_shared_write(const fs::path& destination, mode_t shared_write)
{
    // With shared_write 0 this is 022, both write bits; with 020 it is 002, so the group keeps its
    // write permission and others lose theirs.
    const auto dropped = static_cast<fs::perms>(022 & ~shared_write);
    std::error_code error;
    for (fs::recursive_directory_iterator it(destination, error), end; !error && it != end;
         it.increment(error)) {
        // symlink_status looks at the link and not at its target, so links are skipped and no mode
        // is changed through one.
        const fs::file_status status = it->symlink_status(error);
        if (!error && (fs::is_regular_file(status) || fs::is_directory(status)) &&
            (status.permissions() & dropped) != fs::perms::none)
            fs::permissions(it->path(), dropped, fs::perm_options::remove | fs::perm_options::nofollow,
                            error);
    }
}

std::string extract_bundle_archive(const fs::path& archive_path, const fs::path& destination,
                                   const ExtractionLimits& limits)
{
    return extract_bundle_archive(archive_library(), archive_path, destination, limits);
}

// Returns an empty string on success, otherwise a sentence for the user. It stops at the first
// problem, and the entries extracted before it stay in `destination`. Both archive objects are
// freed on every return by their unique_ptr.
std::string extract_bundle_archive(const ArchiveLoad& load, const fs::path& archive_path,
                                   const fs::path& destination, const ExtractionLimits& limits)
{
    if (!load.functions)
        return "This copy cannot install: " + load.error + ".";
    const ArchiveLibrary& libarchive = *load.functions;
    Archive reader(libarchive.read_new(), libarchive.read_free);
    Archive writer(libarchive.write_disk_new(), libarchive.write_free);
    if (!reader || !writer)
        return "The update's archive cannot be read: out of memory.";
    libarchive.read_support_filter_gzip(reader.get());
    libarchive.read_support_format_tar(reader.get());
    // PERM applies the entry's mode exactly, without the umask, which is why the mode is masked by
    // hand below. NO_OVERWRITE keeps files already in `destination` from being replaced.
    // ARCHIVE_EXTRACT_OWNER is not set, so the files belong to the user who runs the extraction.
    libarchive.write_disk_set_options(writer.get(),
                                      ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                          ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (libarchive.read_open_filename(reader.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return archive_problem(libarchive, reader.get(), "read");
    std::set<std::string> extracted;  // the names so far, as their plain components
    std::uint64_t content = 0;          // the regular files' bytes so far
    // Also clears setuid, setgid and sticky, which lie outside 0777. With shared_write 0 the mask
    // is 0755, so an entry of mode 04777 is written as 0755; with 020 the mask is 0775.
    const mode_t kept_mode = 0777 & ~(022 & ~limits.shared_write);
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = libarchive.read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return archive_problem(libarchive, reader.get(), "read");
        if (std::string problem = entry_problem(libarchive, entry); !problem.empty())
            return problem;
        // Copied, because entry_set_pathname below replaces the string that libarchive's pointer
        // refers to, while the later messages still need the name as the archive has it.
        const std::string name = libarchive.entry_pathname(entry);
        // The disk writer would keep the first one's content and take the second one's mode:
        // the file would be neither entry.
        if (!extracted.insert(joined(plain_components(name))).second)
            return refused("an entry twice", name);
        // Joining with an absolute name would drop `destination` altogether; entry_problem has
        // already refused such names, so this call must stay after that check.
        libarchive.entry_set_pathname(entry, (destination / name).c_str());
        if (libarchive.entry_filetype(entry) == AE_IFREG) {
            const la_int64_t size = libarchive.entry_size(entry);
            const std::uint64_t bytes = size > 0 ? static_cast<std::uint64_t>(size) : 0;
            // Compared with what is left rather than by adding, so a huge size cannot overflow the
            // sum. With a limit of 100 and 70 bytes so far, an entry of 40 exceeds the remaining
            // 30 and is refused before any of it is written. `content` never passes the limit, so
            // the subtraction cannot wrap.
            if (bytes > limits.content_bytes - content)
                return limits.beyond_content;
            content += bytes;
        }
        libarchive.entry_set_perm(entry, libarchive.entry_perm(entry) & kept_mode);
        libarchive.entry_set_uid(entry, 0);
        libarchive.entry_set_gid(entry, 0);
        if (libarchive.write_header(writer.get(), entry) != ARCHIVE_OK)
            return extract_problem(libarchive, writer.get(), name);
        if (libarchive.entry_size(entry) > 0) {
            if (std::string problem = copy_data(libarchive, reader.get(), writer.get(), name);
                !problem.empty())
                return problem;
        }
        if (libarchive.write_finish_entry(writer.get()) != ARCHIVE_OK)
            return extract_problem(libarchive, writer.get(), name);
        // Reported once, after the first entry is complete: from here on `destination` holds part
        // of a bundle.
        if (!any)
            install::install_step("extracting");
        any = true;
    }
    // libarchive puts off some work, such as the final modes and times of folders, until the
    // close, so a failure can still appear here. The write bits are dropped only afterwards, or
    // the close could set folder modes again.
    if (libarchive.write_close(writer.get()) != ARCHIVE_OK)
        return extract_problem(libarchive, writer.get(), "");
    if (!any)
        return "The update's archive is empty.";
    drop_shared_write(destination, limits.shared_write);
    return {};
}

// Returns an empty string when the staged bundle may be installed, otherwise the reason. The
// checks go from the bundle's identity to its launcher, so an archive of another application is
// reported as that and not as a wrong version.
std::string check_staged_bundle(const fs::path& staged, const ExpectedBundle& expected)
{
    const fs::path plist = staged / "Contents" / "Info.plist";
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(plist, error)))
        return "The update holds no Contents/Info.plist.";
    const UpdateSettings settings = read_update_settings(plist.c_str());
    if (settings.bundle_identifier != expected.identifier)
        return "The update is for another application (" +
               (settings.bundle_identifier.empty() ? "no identifier" : settings.bundle_identifier) +
               ", not " +
               expected.identifier + ").";
    const std::string version = settings.bundle_version.value_or("");
    // The texts must be equal; compare_versions is not asked, so another spelling of the offered
    // version is refused as well.
    if (version != expected.version)
        return "The update holds version " + (version.empty() ? "(none)" : version) +
               ", not the offered " + expected.version + ".";
    // Zero is refused too: an update to the version already running is not an update.
    if (compare_versions(version, expected.running_version) <= 0)
        return "The update's version " + version + " is not newer than the running version " +
               expected.running_version + ".";
    const std::string executable = settings.executable.value_or("");
    // plain_components rules out "." and "..", but accepts "Tavrel/" as one component, so the
    // slash is looked for separately. What remains is a single file name directly in
    // Contents/MacOS.
    if (executable.empty() || !plain_components(executable).size() ||
        executable.find('/') != std::string::npos)
        return "The update names no launcher (CFBundleExecutable).";
    const fs::path launcher = staged / "Contents" / "MacOS" / executable;
    const fs::file_status status = fs::symlink_status(launcher, error);
    if (!fs::is_regular_file(status) ||
        (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return "The update has no executable launcher at Contents/MacOS/" + executable + ".";
    // Read whole, because the three launcher checks below all work on these same bytes.
    const std::optional<std::string> image = read_file(launcher);
    std::size_t area = 0;
    try {
        // Thrown so that an unreadable file takes the same path as a missing area. The handler
        // returns, so `image` has a value in all the code after it.
        if (!image)
            throw std::runtime_error("it cannot be read");
        area = find_reserved_area(*image);
    } catch (const std::runtime_error& e) {
        return "The update's launcher has no configuration area: " + std::string(e.what());
    }
    // A launcher for another processor never runs here, not even far enough to roll itself
    // back: once exchanged in, the application could no longer start at all.
    const std::optional<std::uint16_t> machine = elf_machine(*image);
    // An unknown machine on either side counts as a mismatch. An AArch64 launcher offered to an
    // x86-64 process is reported as "ELF machine 183, not 62".
    const std::optional<std::uint16_t> own_machine = own_elf_machine();
    if (!machine || !own_machine || *machine != *own_machine)
        return "The update's launcher is built for another processor (ELF machine " +
               (machine ? std::to_string(*machine) : std::string("unknown")) + ", not " +
               (own_machine ? std::to_string(*own_machine) : std::string("unknown")) + ").";
    // A block that does not parse ends the new launcher in its static initialiser, before the
    // first start could be marked: such a version could never roll itself back.
    try {
        check_burned_block(*image, area);
    } catch (const std::runtime_error& e) {
        return "The update's launcher carries a launch configuration that cannot be read: " +
               std::string(e.what()) + ".";
    }
    return {};
}

// Looks at the installed bundle as it is on disk now, since it may have been moved, replaced or
// updated after this process started. Returns an empty string when it may be replaced.
std::string check_bundle_to_replace(const fs::path& bundle, const ExpectedBundle& expected)
{
    const fs::path plist = bundle / "Contents" / "Info.plist";
    const UpdateSettings settings = read_update_settings(plist.c_str());
    if (settings.bundle_identifier != expected.identifier)
        return "The folder " + bundle.string() + " no longer holds this application, so it is "
               "not replaced.";
    const std::string version = settings.bundle_version.value_or("");
    // Compares with the version on disk, not with the running one. If 2.0 is offered to a running
    // 1.0 but the folder already holds 2.0, the result is 0 and the install is refused, so the
    // same or a newer version is not overwritten.
    if (compare_versions(expected.version, version) <= 0)
        return "The application at " + bundle.string() + " was replaced by version " +
               (version.empty() ? "(none)" : version) + " while this copy ran; start it again to "
               "update it.";
    return {};
}

}  // namespace tavrel::update
