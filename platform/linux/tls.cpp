// The URL session's TLS on OpenSSL 3, loaded when the first https request starts (see tls.h).
// Only OpenSSL's headers are used at build time; every function is looked up at load.
#include "platform/linux/tls.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tavrel::platform::tls {

// Owned through SessionHandle. `ssl` is null only until open_session fills it, or when SSL_new
// fails, which is why SessionDeleter checks it before freeing.
struct Session {
    SSL* ssl = nullptr;
};

namespace {

// Each member takes its exact type from OpenSSL's header through decltype, so calls through the
// table are type-checked although nothing links against the library. A function added here also
// needs its line in load_once, or its pointer stays null.
struct OpenSsl {
    decltype(&::OPENSSL_init_ssl) init_ssl;
    decltype(&::TLS_client_method) client_method;
    decltype(&::SSL_CTX_new) ctx_new;
    decltype(&::SSL_CTX_ctrl) ctx_ctrl;
    decltype(&::SSL_CTX_set_options) ctx_set_options;
    decltype(&::SSL_CTX_set_verify) ctx_set_verify;
    decltype(&::SSL_CTX_load_verify_dir) ctx_load_verify_dir;
    decltype(&::SSL_new) ssl_new;
    decltype(&::SSL_free) ssl_free;
    decltype(&::SSL_set_fd) set_fd;
    decltype(&::SSL_ctrl) ctrl;
    decltype(&::SSL_set1_host) set1_host;
    decltype(&::SSL_get0_param) get0_param;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
    decltype(&::SSL_connect) connect;
    decltype(&::SSL_read_ex) read_ex;
    decltype(&::SSL_write_ex) write_ex;
    decltype(&::SSL_get_error) get_error;
    decltype(&::SSL_get_verify_result) get_verify_result;
    decltype(&::X509_verify_cert_error_string) verify_error_string;
    decltype(&::ERR_get_error) err_get_error;
    decltype(&::ERR_error_string_n) err_error_string_n;
    decltype(&::ERR_clear_error) err_clear_error;
    SSL_CTX* context;  // shared by every session; thread-safe once set up
};

// Set once, before the first session; the library and the context stay for the life of the
// process on purpose: a request may still run on a worker thread while the process exits.
const OpenSsl* loaded;
// Null unless loading failed. Written only inside load's call_once, so reading it after that call
// needs no lock.
std::string* load_problem;

// Deduces the pointer type from the member it fills. A false result ends the && chain in load_once
// at the first missing name.
template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Builds the function table and the shared context, and publishes them only when every checked
// step has succeeded. On failure it returns the reason and `loaded` stays null.
std::optional<std::string> load_once()
{
    // RTLD_NOW binds the library's own references here, so an unusable library fails at load and
    // not in the middle of a request. RTLD_LOCAL keeps its symbols from satisfying those of
    // libraries loaded later.
    void* library = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return std::string("the TLS library could not be loaded: ") + dlerror();
    auto* api = new OpenSsl{};  // process lifetime, like the library
    // The libcrypto functions come through libssl's handle, which searches its dependencies.
    const bool complete =
        resolve(library, "OPENSSL_init_ssl", api->init_ssl) &&
        resolve(library, "TLS_client_method", api->client_method) &&
        resolve(library, "SSL_CTX_new", api->ctx_new) && resolve(library, "SSL_CTX_ctrl", api->ctx_ctrl) &&
        resolve(library, "SSL_CTX_set_options", api->ctx_set_options) &&
        resolve(library, "SSL_CTX_set_verify", api->ctx_set_verify) &&
        resolve(library, "SSL_CTX_load_verify_dir", api->ctx_load_verify_dir) &&
        resolve(library, "SSL_new", api->ssl_new) && resolve(library, "SSL_free", api->ssl_free) &&
        resolve(library, "SSL_set_fd", api->set_fd) && resolve(library, "SSL_ctrl", api->ctrl) &&
        resolve(library, "SSL_set1_host", api->set1_host) &&
        resolve(library, "SSL_get0_param", api->get0_param) &&
        resolve(library, "X509_VERIFY_PARAM_set1_ip_asc", api->param_set1_ip_asc) &&
        resolve(library, "SSL_connect", api->connect) && resolve(library, "SSL_read_ex", api->read_ex) &&
        resolve(library, "SSL_write_ex", api->write_ex) &&
        resolve(library, "SSL_get_error", api->get_error) &&
        resolve(library, "SSL_get_verify_result", api->get_verify_result) &&
        resolve(library, "X509_verify_cert_error_string", api->verify_error_string) &&
        resolve(library, "ERR_get_error", api->err_get_error) &&
        resolve(library, "ERR_error_string_n", api->err_error_string_n) &&
        resolve(library, "ERR_clear_error", api->err_clear_error);
    if (!complete) {
        // The chain stopped at the failed lookup, so dlerror still describes that name; another dl
        // call before this one would replace the message.
        std::string problem = std::string("the TLS library lacks a function: ") + dlerror();
        delete api;
        return problem;
    }
    // OpenSSL would otherwise register a cleanup with atexit; `exit` may run on any thread
    // while a request runs on another, and that cleanup would free what the request uses.
    if (api->init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1) {
        delete api;
        return std::string("the TLS library could not be initialised");
    }
    api->context = api->ctx_new(api->client_method());
    if (!api->context) {
        delete api;
        return std::string("no TLS context could be made");
    }
    // The minimum version goes through SSL_CTX_ctrl because the header offers its setter only as a
    // macro, which leaves no symbol to look up.
    api->ctx_ctrl(api->context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    // With SSL_OP_IGNORE_UNEXPECTED_EOF, a peer that ends the connection without a TLS close alert
    // is reported like an orderly close, so step_of gives `closed` and not an error.
    api->ctx_set_options(api->context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION |
                                           SSL_OP_NO_RENEGOTIATION);
    // With no callback, OpenSSL's own verdict stands: a certificate that fails verification aborts
    // the handshake, and handshake() reads the reason afterwards.
    api->ctx_set_verify(api->context, SSL_VERIFY_PEER, nullptr);
    // A missing directory leaves nothing trusted: every handshake then fails its verification,
    // which says so.
    api->ctx_load_verify_dir(api->context, trusted_certificates);
    api->err_clear_error();
    // Last, so that api() can never return a table whose context is still being set up.
    loaded = api;
    return std::nullopt;
}

// Valid only after load() has returned no problem; before that `loaded` is null.
const OpenSsl& api() { return *loaded; }

// Reports the oldest entry of this thread's error queue, normally the root cause, and drops the
// rest so that they cannot colour a later call.
std::string queued_error(const char* operation)
{
    const unsigned long code = api().err_get_error();
    api().err_clear_error();
    if (code == 0)
        return std::string("OpenSSL ") + operation + ": SSL_ERROR_SSL";
    char text[256];
    api().err_error_string_n(code, text, sizeof text);
    return std::string("OpenSSL ") + operation + ": " + text;
}

// What a non-blocking call that returned `ok` (with `bytes`) means.
Step step_of(Session& session, int ok, std::size_t bytes, const char* operation)
{
    Step step;
    if (ok == 1) {
        step.kind = Step::done;
        step.bytes = bytes;
        return step;
    }
    // Saved first, because the OpenSSL calls below may change errno before it is examined.
    const int saved_errno = errno;
    switch (api().get_error(session.ssl, ok)) {
    case SSL_ERROR_WANT_READ:
        step.kind = Step::want_read;
        return step;
    case SSL_ERROR_WANT_WRITE:
        step.kind = Step::want_write;
        return step;
    case SSL_ERROR_ZERO_RETURN:
        step.kind = Step::closed;
        return step;
    case SSL_ERROR_SYSCALL:
        api().err_clear_error();
        // The callers set errno to 0 before the operation, so 0 here means that no system call
        // failed: the connection simply ended.
        if (saved_errno == 0) {
            step.kind = Step::closed;
            return step;
        }
        // Only "SSL_write" selects the send wording; a connection reset during SSL_read or
        // SSL_connect gives "Recv failure: Connection reset by peer".
        step.problem = std::string(std::strcmp(operation, "SSL_write") == 0 ? "Send failure: "
                                                                             : "Recv failure: ") +
                       std::strerror(saved_errno);
        return step;
    default:
        step.problem = queued_error(operation);
        return step;
    }
}

}  // namespace

// Concurrent first callers wait for the one attempt. Its outcome is final: a failure is remembered
// and returned to every later caller, without another try.
std::optional<std::string> load()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::optional<std::string> problem = load_once())
            load_problem = new std::string(*problem);  // process lifetime, read by every request
    });
    if (load_problem)
        return *load_problem;
    return std::nullopt;
}

void SessionDeleter::operator()(Session* session) const
{
    if (session->ssl)
        api().ssl_free(session->ssl);
    delete session;
}

// Prepares the session without any network traffic; handshake() comes next. `problem` is written
// only when the result is null. The descriptor stays the caller's: SSL_set_fd does not make
// SSL_free close it.
SessionHandle open_session(int fd, const std::string& host, bool host_is_address, std::string& problem)
{
    SessionHandle session(new Session);
    session->ssl = api().ssl_new(api().context);
    if (!session->ssl || api().set_fd(session->ssl, fd) != 1) {
        problem = queued_error("SSL_new");
        return nullptr;
    }
    // An address is checked against the certificate's addresses and sent as no server name.
    const bool named = host_is_address
                           ? api().param_set1_ip_asc(api().get0_param(session->ssl), host.c_str()) == 1
                           : api().set1_host(session->ssl, host.c_str()) == 1 &&
                                 api().ctrl(session->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                            TLSEXT_NAMETYPE_host_name,
                                            const_cast<char*>(host.c_str())) == 1;
    if (!named) {
        problem = queued_error("SSL_set1_host");
        return nullptr;
    }
    return session;
}

// On want_read or want_write, wait for the descriptor and call again with the same session.
Step handshake(Session& session)
{
    // SSL_get_error also looks at the thread's error queue, so an entry left by another session
    // would turn a plain want_read into a failure.
    api().err_clear_error();
    errno = 0;
    const int result = api().connect(session.ssl);
    Step step = step_of(session, result, 0, "SSL_connect");
    if (step.kind == Step::failed || step.kind == Step::closed) {
        const long verified = api().get_verify_result(session.ssl);
        // A close before the handshake completes is a failure too, so callers never see `closed`
        // from here.
        step.kind = Step::failed;
        // The verification result says more than the generic handshake error and replaces it, for
        // example "SSL certificate problem: certificate has expired".
        if (verified != X509_V_OK) {
            step.verification_failed = true;
            step.problem = std::string("SSL certificate problem: ") + api().verify_error_string(verified);
        } else if (step.problem.empty()) {
            // Reached when the peer closed early: step_of gave `closed` and no text.
            step.problem = "OpenSSL SSL_connect: SSL_ERROR_SYSCALL";
        }
    }
    return step;
}

// `bytes` may be less than `size`. Reading can also yield want_write, as TLS may have to send
// protocol data first.
Step read(Session& session, char* buffer, std::size_t size)
{
    api().err_clear_error();
    errno = 0;
    std::size_t bytes = 0;
    const int ok = api().read_ex(session.ssl, buffer, size, &bytes);
    return step_of(session, ok, bytes, "SSL_read");
}

// Partial writes are not enabled, so `done` means all `size` bytes were taken. After want_read or
// want_write, repeat the call with the same buffer and size, or OpenSSL rejects the retry.
Step write(Session& session, const char* data, std::size_t size)
{
    api().err_clear_error();
    errno = 0;
    std::size_t bytes = 0;
    const int ok = api().write_ex(session.ssl, data, size, &bytes);
    return step_of(session, ok, bytes, "SSL_write");
}

}  // namespace tavrel::platform::tls
