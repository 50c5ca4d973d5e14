// The trust record of trust.h: where an installation keeps the key and sequence it has accepted
// and where that trust came from, its reading and its crash-safe writing, and the acceptance of
// a feed that updates it.
//
// The record's file is two lines, "key=BASE64" and "sequence=DECIMAL", each ending in a line
// feed, the form that every version reads; the history lies in a file of its own beside it.
#include "update_format/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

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

namespace {

enum class FileRead { missing, read, failed };

// Reads a small regular file whole into `text`; `error` says why on failure. Opened without
// waiting: a FIFO in the record's place would hold the open (or the first read) until some
// writer came, and with it this check, every later automatic check and a user's check session
// for ever. Only a regular file is read.
FileRead read_record_file(const fs::path& path, std::string& text, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            error = error_text("cannot read the update trust record " + path.string());
            return FileRead::failed;
        }
        return FileRead::missing;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the update trust record " + path.string() + " is not a regular file";
        ::close(fd);
        return FileRead::failed;
    }
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > max_record_bytes) {
            error = got < 0 ? error_text("cannot read the update trust record " + path.string())
                            : "the update trust record " + path.string() + " is too large";
            ::close(fd);
            return FileRead::failed;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return FileRead::read;
}

// Calls `line` with each line of `text` (which must end with a line feed) until it returns
// false; false when `text` is not such lines or a call refused its line.
template <typename LineReader>
bool read_lines(std::string_view text, LineReader line)
{
    if (!text.ends_with('\n'))
        return false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!line(text.substr(0, end)))
            return false;
        text.remove_prefix(end + 1);
    }
    return true;
}

// The history beside a record whose key is `key`; none when it is no history of that key.
std::optional<std::pair<PublicKey, std::vector<PublicKey>>> read_history(std::string_view text,
                                                                         const PublicKey& key)
{
    std::optional<PublicKey> current;
    std::optional<PublicKey> origin;
    std::vector<PublicKey> retired;
    const bool well_formed = read_lines(text, [&](std::string_view line) {
        std::optional<PublicKey> value;
        if (line.starts_with("current=") && !current && (value = public_key_from_base64(line.substr(8))))
            current = value;
        else if (line.starts_with("origin=") && !origin && (value = public_key_from_base64(line.substr(7))))
            origin = value;
        else if (line.starts_with("retired=") && (value = public_key_from_base64(line.substr(8))))
            retired.push_back(*value);
        else
            return false;
        return true;
    });
    if (!well_formed || !current || *current != key || !origin)
        return std::nullopt;
    return std::pair{*origin, std::move(retired)};
}

std::string history_text(const TrustRecord& record)
{
    std::string text = "current=" + base64_text(record.key) + "\norigin=" + base64_text(*record.origin) + "\n";
    for (const PublicKey& key : record.retired)
        text += "retired=" + base64_text(key) + "\n";
    return text;
}

// Writes `text` to `path` through a temporary file in the same directory and a rename, after
// fsync, creating the directories (mode 0700) as needed.
bool write_record_file(const fs::path& path, const std::string& text, std::string& error)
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

bool knows(const std::vector<PublicKey>& keys, const PublicKey& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

fs::path trust_history_path(const fs::path& record_path)
{
    return record_path.parent_path() / (record_path.filename().string() + "-history");
}

std::optional<TrustRecord> load_trust_record(const fs::path& path, std::string& error)
{
    error.clear();
    std::string text;
    if (read_record_file(path, text, error) != FileRead::read)
        return std::nullopt;

    std::optional<PublicKey> key;
    std::optional<std::uint64_t> sequence;
    const bool well_formed = read_lines(text, [&](std::string_view line) {
        if (line.starts_with("key=") && !key) {
            key = public_key_from_base64(line.substr(4));
            return key.has_value();
        }
        if (line.starts_with("sequence=") && !sequence) {
            std::uint64_t value = 0;
            const std::string_view digits = line.substr(9);
            const char* last = digits.data() + digits.size();
            const auto [stop, failure] = std::from_chars(digits.data(), last, value);
            sequence = value;
            return !digits.empty() && failure == std::errc() && stop == last;
        }
        return false;
    });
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
    TrustRecord record{*key, *sequence, std::nullopt, {}};
    std::string history;
    std::string ignored;
    if (read_record_file(trust_history_path(path), history, ignored) == FileRead::read) {
        if (auto known = read_history(history, *key)) {
            record.origin = known->first;
            record.retired = std::move(known->second);
        }
    }
    return record;
}

bool store_trust_record(const fs::path& path, const TrustRecord& record, std::string& error)
{
    if (record.origin && !write_record_file(trust_history_path(path), history_text(record), error))
        return false;
    return write_record_file(path,
                             "key=" + base64_text(record.key) + "\nsequence=" +
                                 std::to_string(record.sequence) + "\n",
                             error);
}

KeyStanding key_standing(const TrustRecord& record, const PublicKey& bundle_key)
{
    if (bundle_key == record.key)
        return KeyStanding::current;
    if (!record.origin)
        return KeyStanding::history_unknown;
    if (bundle_key == *record.origin || knows(record.retired, bundle_key))
        return KeyStanding::retired;
    return KeyStanding::new_root;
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
        acceptance.feed.reason = {messages::Text::feed_cannot_be_checked, {error}};
        return acceptance;
    }
    // A key the record has never seen is no retired one: the bundle was installed afresh, and
    // its key is the trust the user chose. Every other key is judged by the record, so a
    // retired (perhaps stolen) key put back with an old copy stays refused.
    const bool new_root = record && key_standing(*record, installation.bundle_key) == KeyStanding::new_root;
    const bool by_record = record && !new_root;
    FeedExpectation expectation{installation.bundle_identifier,
                                by_record ? record->key : installation.bundle_key,
                                by_record ? record->sequence : 0};
    acceptance.feed = verify_feed(file, expectation, now);
    if (!acceptance.feed.valid)
        return acceptance;
    acceptance.new_trust_root = new_root;

    TrustRecord accepted{acceptance.feed.current_key, acceptance.feed.sequence, std::nullopt, {}};
    if (!by_record) {
        accepted.origin = installation.bundle_key;
    } else {
        accepted.origin = record->origin;
        accepted.retired = record->retired;
        // A record of the older form whose key no rotation names was seeded from that key and
        // has never moved: its history is known from here on.
        if (!accepted.origin && acceptance.feed.trusted_key_starts_chain)
            accepted.origin = record->key;
    }
    if (accepted.origin) {
        for (const PublicKey& key : acceptance.feed.retired_keys)
            if (!knows(accepted.retired, key))
                accepted.retired.push_back(key);
    }
    if (by_record && record->key == accepted.key && record->sequence == accepted.sequence &&
        record->origin == accepted.origin && record->retired == accepted.retired)
        return acceptance;
    if (!store_trust_record(installation.record_path, accepted, error))
        acceptance.warning = error;
    return acceptance;
}

}  // namespace tavrel::trust
