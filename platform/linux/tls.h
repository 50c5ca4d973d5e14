// TLS for the URL session's HTTP client: OpenSSL 3 (libssl.so.3), loaded with dlopen at the
// first https request, so that a start that makes none loads nothing. Peers are verified against
// the system's store in /etc/ssl/certs and their names checked; TLS 1.2 at least. Every call
// works on a non-blocking socket and says what it waits for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavrel::platform::tls {

// The directory of trusted certificates, looked up by subject hash (`openssl rehash` links).
// Fixed: the environment's SSL_CERT_DIR and SSL_CERT_FILE do not change what is trusted.
inline constexpr const char* trusted_certificates = "/etc/ssl/certs";

// Loads and sets up the library once, from any thread; afterwards the reason it failed, if it
// did.
std::optional<std::string> load();

struct Session;
struct SessionDeleter {
    void operator()(Session* session) const;
};
using SessionHandle = std::unique_ptr<Session, SessionDeleter>;

// A client session on the connected socket `fd` for `host` (a name, sent as SNI and checked
// against the certificate, or an address, checked alone). Needs load() to have succeeded.
SessionHandle open_session(int fd, const std::string& host, bool host_is_address, std::string& problem);

struct Step {
    enum Kind { done, want_read, want_write, closed, failed };
    Kind kind = failed;
    std::size_t bytes = 0;  // for done: bytes read or written
    bool verification_failed = false;
    std::string problem;  // for failed
};

Step handshake(Session& session);
Step read(Session& session, char* buffer, std::size_t size);
Step write(Session& session, const char* data, std::size_t size);

}  // namespace tavrel::platform::tls
