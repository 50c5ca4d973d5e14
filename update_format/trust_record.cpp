// The trust record of trust.h: where an installation keeps the key and sequence it has accepted,
// its reading and its crash-safe writing, and the acceptance of a feed that updates it.
//
// The file is two lines, "key=BASE64" and "sequence=DECIMAL", each ending in a line feed.
#include "update_format/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tavrel::trust {
namespace {

namespace fs = std::filesystem;

// A record is two short lines; a larger file is not one.
constexpr std::size_t max_record_bytes = 4096;

bool is_identifier_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

std::string error_text(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Creates `directory` and its missing parents, each new one private to the user.
bool make_directories(const fs::path& directory, std::string& error)
{
    fs::path built;
    for (const fs::path& part : directory) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            error = error_text("cannot create the folder " + built.string() +
                               " for the update trust record");
            return false;
        }
    }
    return true;
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<fs::path> trust_record_path(std::string_view bundle_identifier,
                                          const char* xdg_state_home, const char* home,
                                          std::string& error)
{
    bool usable = !bundle_identifier.empty() && bundle_identifier.size() <= 255 &&
                  bundle_identifier.front() != '.';
    for (char c : bundle_identifier)
        usable = usable && is_identifier_character(c);
    if (!usable) {
        error = "the bundle identifier \"" + std::string(bundle_identifier) +
                "\" cannot name a folder for the update trust record";
        return std::nullopt;
    }
    // The base directory specification ignores a relative XDG_STATE_HOME.
    fs::path state;
    if (xdg_state_home && xdg_state_home[0] == '/') {
        state = xdg_state_home;
    } else if (home && home[0] == '/') {
        state = fs::path(home) / ".local" / "state";
    } else {
        error = "neither XDG_STATE_HOME nor HOME names a folder for the update trust record";
        return std::nullopt;
    }
    return state / "tavrel" / std::string(bundle_identifier) / "trust";
}

std::optional<fs::path> trust_record_path(std::string_view bundle_identifier, std::string& error)
{
    return trust_record_path(bundle_identifier, std::getenv("XDG_STATE_HOME"),
                             std::getenv("HOME"), error);
}

std::optional<TrustRecord> load_trust_record(const fs::path& path, std::string& error)
{
    error.clear();
    // Opened without waiting: a FIFO in the record's place would hold the open (or the first
    // read) until some writer came, and with it this check, every later automatic check and a
    // user's check session for ever. Only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            error = error_text("cannot read the update trust record " + path.string());
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the update trust record " + path.string() + " is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > max_record_bytes) {
            error = got < 0 ? error_text("cannot read the update trust record " + path.string())
                            : "the update trust record " + path.string() + " is too large";
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);

    std::optional<PublicKey> key;
    std::optional<std::uint64_t> sequence;
    std::string_view rest = text;
    bool well_formed = rest.ends_with('\n');
    while (well_formed && !rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.starts_with("key=") && !key) {
            key = public_key_from_base64(line.substr(4));
            well_formed = key.has_value();
        } else if (line.starts_with("sequence=") && !sequence) {
            std::uint64_t value = 0;
            const std::string_view digits = line.substr(9);
            const char* last = digits.data() + digits.size();
            const auto [stop, failure] = std::from_chars(digits.data(), last, value);
            well_formed = !digits.empty() && failure == std::errc() && stop == last;
            sequence = value;
        } else {
            well_formed = false;
        }
    }
    if (!well_formed || !key || !sequence) {
        // Removing the record is no plain repair: trust goes back to the bundle's own key, and
        // with it to every key the publisher has rotated away from since.
        error = "the update trust record " + path.string() +
                " is damaged, so updates are refused; removing it makes this installation trust "
                "the key its bundle was built with again, and so also a key that the publisher "
                "has retired since (a stolen one among them): remove it only after installing the "
                "application afresh from its publisher";
        return std::nullopt;
    }
    return TrustRecord{*key, *sequence};
}

bool store_trust_record(const fs::path& path, const TrustRecord& record, std::string& error)
{
    const fs::path directory = path.parent_path();
    if (!make_directories(directory, error))
        return false;
    std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = error_text("cannot write the update trust record in " + directory.string());
        return false;
    }
    const std::string text =
        "key=" + base64_text(record.key) + "\nsequence=" + std::to_string(record.sequence) + "\n";
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        error = error_text("cannot write the update trust record " + path.string());
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = error_text("cannot write the update trust record " + path.string());
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = error_text("cannot put the update trust record in place at " + path.string());
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk before the record counts as written.
    if (const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        directory_fd >= 0) {
        ::fsync(directory_fd);
        ::close(directory_fd);
    }
    return true;
}

FeedAcceptance accept_feed(std::string_view file, const Installation& installation,
                           std::time_t now)
{
    FeedAcceptance acceptance;
    std::string error;
    const std::optional<TrustRecord> record = load_trust_record(installation.record_path, error);
    if (!error.empty()) {
        // Falling back to the bundle's key would undo an accepted rotation; refuse instead.
        acceptance.feed.error = "The update feed cannot be checked: " + error + ".";
        return acceptance;
    }
    FeedExpectation expectation{installation.bundle_identifier,
                                record ? record->key : installation.bundle_key,
                                record ? record->sequence : 0};
    acceptance.feed = verify_feed(file, expectation, now);
    if (!acceptance.feed.valid)
        return acceptance;
    const TrustRecord accepted{acceptance.feed.current_key, acceptance.feed.sequence};
    if (record && record->key == accepted.key && record->sequence == accepted.sequence)
        return acceptance;
    if (!store_trust_record(installation.record_path, accepted, error))
        acceptance.warning = error;
    return acceptance;
}

}  // namespace tavrel::trust
