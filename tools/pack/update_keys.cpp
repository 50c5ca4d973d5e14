// Key files: a new file is written under a temporary name and then linked to its final name,
// which fails when that name exists, so a key file is never overwritten and never half-written.
#include "tools/pack/update_keys.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/pack/file_io.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// A key file is one short line; a larger file is not one.
constexpr std::size_t max_key_file_bytes = 4096;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + system_error_text());
}

// From the moment a secret key is in this process's memory, a crash or SIGQUIT must not write
// that memory to a core file (which the core pattern may put where others read it), and no
// other process of the user may read it through ptrace or /proc. Not dumpable stops both.
void keep_secrets_out_of_core_files()
{
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        fail("cannot keep the secret key out of core files");
}

bool exists_as_anything(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Writes `text` to a new file at `path` with `mode`; never replaces anything there.
void write_new_file(const fs::path& path, const std::string& text, mode_t mode)
{
    fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string temporary = (directory / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp makes the file 0600 from the start, so a secret is never readable by others.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail("cannot create a file in " + directory.string());
    std::string_view rest = text;
    bool ok = true;
    while (ok && !rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
            rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    std::string problem = ok ? "" : system_error_text();
    if (::close(fd) != 0 && ok) {
        ok = false;
        problem = system_error_text();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + problem);
    }
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        const std::string message = errno == EEXIST
                                        ? path.string() + " exists; a key file is never overwritten"
                                        : "cannot write " + path.string() + ": " + system_error_text();
        ::unlink(temporary.c_str());
        throw std::runtime_error(message);
    }
    ::unlink(temporary.c_str());
}

// The file's text, read straight into one buffer that never grows, so that no copy of a secret
// is left behind in freed memory; the caller wipes the text once it is read.
std::string read_key_text(const fs::path& path, struct stat& status)
{
    // Without waiting: a FIFO would hold the open until a writer came, and a stop signal
    // would not end it. Only a regular file is read, on which O_NONBLOCK changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the key file " + path.string());
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw std::runtime_error("the key file " + path.string() + " is not a regular file");
    }
    std::string text(max_key_file_bytes + 1, '\0');
    std::size_t length = 0;
    bool ok = true;
    while (length < text.size()) {
        const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    const std::string problem = ok ? "" : system_error_text();
    ::close(fd);
    if (!ok || length > max_key_file_bytes) {
        trust::wipe(text);
        throw std::runtime_error(ok ? "the key file " + path.string() + " is too large to be one"
                                    : "cannot read the key file " + path.string() + ": " + problem);
    }
    text.resize(length);
    return text;
}

}  // namespace

fs::path public_key_file(const fs::path& secret_file)
{
    return fs::path(secret_file.string() + ".pub");
}

void generate_key_files(const fs::path& secret_file)
{
    const fs::path public_file = public_key_file(secret_file);
    for (const fs::path& path : {secret_file, public_file})
        if (exists_as_anything(path))
            throw std::runtime_error(path.string() + " exists; a key file is never overwritten");
    keep_secrets_out_of_core_files();
    trust::SecretKey secret;
    if (!trust::generate_secret_key(secret))
        throw std::runtime_error("the cryptography library libsodium cannot start");
    std::string text = trust::secret_key_text(secret);
    try {
        write_new_file(secret_file, text, 0600);
    } catch (...) {
        trust::wipe(text);
        throw;
    }
    trust::wipe(text);
    write_new_file(public_file, trust::public_key_text(secret.public_key()), 0644);
}

void read_secret_key_file(const fs::path& path, trust::SecretKey& secret)
{
    keep_secrets_out_of_core_files();
    struct stat status {};
    std::string text = read_key_text(path, status);
    std::string error;
    const bool read = trust::parse_secret_key(text, secret, error);
    trust::wipe(text);
    if (!read)
        throw std::runtime_error("the key file " + path.string() + " cannot be used: " + error);
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        throw std::runtime_error("the secret key file " + path.string() + " has mode " + mode +
                                 ", so others may have read it; a secret key file must be " +
                                 "readable by its owner only (chmod 600 it if nobody else can " +
                                 "have read it, else make a new key and rotate to it)");
    }
}

trust::PublicKey read_public_key_file(const fs::path& path)
{
    struct stat status {};
    std::string text = read_key_text(path, status);
    std::string error;
    std::optional<trust::PublicKey> key = trust::parse_public_key(text, error);
    trust::wipe(text);
    if (!key)
        throw std::runtime_error("the public key file " + path.string() + " cannot be used: " + error);
    return *key;
}

}  // namespace tavrel
