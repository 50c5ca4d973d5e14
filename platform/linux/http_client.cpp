// The URL session's HTTP/1.1 client (see http_client.h). A request runs in two phases, each
// with its own bound: reaching the server (resolving its name, connecting, the TLS handshake)
// within the idle timeout, and then the exchange, which fails when nothing moves for the idle
// timeout; the request's total bound, when set, covers both and every redirect. Every socket is
// non-blocking, so no wait can outlast its bound.
#include "platform/linux/http_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <variant>

#include "platform/linux/http_message.h"
#include "platform/linux/inflate.h"
#include "platform/linux/tls.h"
#include "platform/linux/url_errors.h"

namespace tavrel::platform::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A limit on redirects followed, not on requests sent: get() sends the first request and then up
// to ten more, and fails when the eleventh answer is again a redirect.
constexpr int max_redirects = 10;

// Computed once per get() and then only read, so every redirect is measured from the same start.
// At least one of total_end and idle is set, which keeps each wait of the exchange finite.
struct Bounds {
    Clock::time_point start;
    std::optional<Clock::time_point> total_end;  // the request's total bound
    std::optional<milliseconds> idle;            // the longest stall of the exchange
    Clock::time_point reach_end;                 // for resolving, connecting and the handshake
    // The idle bound in the whole seconds that stalled() prints; it stays 0 when idle is unset,
    // and stalled() then reports the total bound instead.
    long idle_seconds = 0;
};

// A positive time in whole milliseconds, rounded up, at least 1 and at most 30 days, so that no
// conversion overflows whatever a caller asks for.
long whole_milliseconds(double seconds)
{
    // The cap is applied before the multiplication and the cast. A tiny value such as 0.0004 s
    // becomes 0.4 ms and is rounded up to 1, so a positive bound never turns into zero.
    constexpr double longest_seconds = 30.0 * 24 * 3600;
    return std::max(1L, static_cast<long>(std::ceil(std::min(seconds, longest_seconds) * 1000.0)));
}

// A total bound no longer than the idle timeout is the only bound, so that one bound, with one
// text, ends every request that runs too long.
Bounds bounds_for(const UrlRequest& request)
{
    Bounds bounds;
    bounds.start = Clock::now();
    double timeout = request.timeout_seconds;
    // The negated comparison also catches NaN, for which every ordering test is false; zero,
    // negative and infinite values get the same default.
    if (!(timeout > 0.0) || !std::isfinite(timeout))
        timeout = 60.0;
    const double total = request.total_timeout_seconds;
    // Zero, negative, NaN or infinite means that the request has no total bound.
    const bool total_bound = total > 0.0 && std::isfinite(total);
    if (total_bound)
        bounds.total_end = bounds.start + milliseconds(whole_milliseconds(total));
    // With a timeout of 60 s, a total of 300 s keeps both bounds, while a total of 30 s leaves
    // idle unset and total_end alone ends the request.
    if (!total_bound || total > timeout) {
        // The idle bound is rounded up to whole seconds so that the printed number is the one
        // applied: 1.5 s gives 1500 ms, then (1500 + 999) / 1000 = 2 seconds. The bound for
        // reaching the server keeps the finer 1500 ms.
        bounds.idle_seconds = (whole_milliseconds(timeout) + 999) / 1000;
        bounds.idle = milliseconds(bounds.idle_seconds * 1000);
        bounds.reach_end = bounds.start + milliseconds(whole_milliseconds(timeout));
        if (bounds.total_end)
            bounds.reach_end = std::min(bounds.reach_end, *bounds.total_end);
    } else {
        // This branch is entered only with a total bound, so total_end holds a value here.
        bounds.reach_end = *bounds.total_end;
    }
    return bounds;
}

// Counted from the start of the whole request, so the time in an error text includes earlier
// redirects.
long elapsed_ms(const Bounds& bounds)
{
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - bounds.start).count());
}

// Owns the socket and the TLS session on top of it. It cannot be copied, since two owners would
// close the same descriptor twice.
struct Connection {
    int fd = -1;
    tls::SessionHandle tls;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        // Members are destroyed after the destructor's body, so without this explicit reset the
        // session would outlive the descriptor it was opened on.
        tls.reset();
        if (fd >= 0)
            close(fd);
    }
};

// Waits until `fd` is ready for `events`; false when `until` came first.
bool wait_until(int fd, short events, Clock::time_point until)
{
    // The time left is computed anew on each lap, so a signal that interrupts poll, or a wait cut
    // short by the cap below, does not move the deadline.
    for (;;) {
        // Rounding up means that false is returned only once the deadline has really passed;
        // stalled() compares the clock with total_end afterwards and would otherwise pick the
        // wrong text.
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        // poll takes an int, and 30 days is 2,592,000,000 ms, more than a 32-bit int holds. The
        // cap of 1 << 30 ms is about 12 days, after which the loop waits again.
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        // poll also reports errors and hang-ups that were not asked for, so true means that the
        // socket is worth trying, not that the operation will succeed.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;  // the next read or write reports what is wrong
    }
}

// The addresses of the URL's host; an address in the URL needs no resolver.
struct AddressList {
    // A resolver result, owned here and freed by the destructor. It stays null when the URL holds
    // an address; a nonzero literal_size then tells reach() to use literal.
    addrinfo* list = nullptr;
    sockaddr_storage literal{};
    socklen_t literal_size = 0;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList()
    {
        if (list)
            freeaddrinfo(list);
    }
};

// ThreadSanitizer cannot follow the threads that the C library starts for getaddrinfo_a (they
// bypass its pthread_create interceptor) and crashes in their first allocation, so its builds
// look names up on the request's own thread, bounded by the resolver's timeouts alone.
#if defined(__SANITIZE_THREAD__)
constexpr bool resolver_threads_usable = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool resolver_threads_usable = false;
#else
constexpr bool resolver_threads_usable = true;
#endif
#else
constexpr bool resolver_threads_usable = true;
#endif

// A lookup running in the C library's resolver threads; it must outlive a lookup that was
// given up and could not be cancelled, so it is then left to the resolver (a few bytes).
struct Lookup {
    // The request points into name and service and at hints, so the object has to stay at one
    // address, with its strings unchanged, until the lookup ends.
    std::string name;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

// On success returns nothing and fills exactly one side of addresses, either literal or list. Only
// the lookup by name can take time, and where resolver threads are usable it is held to reach_end.
std::optional<UrlError> resolve(const Url& url, const Bounds& bounds, AddressList& addresses)
{
    if (url.host_is_address) {
        // A colon cannot occur in an IPv4 address, so it is enough to tell the two families apart.
        if (url.host.find(':') != std::string::npos) {
            auto* address = reinterpret_cast<sockaddr_in6*>(&addresses.literal);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(static_cast<std::uint16_t>(url.port));
            inet_pton(AF_INET6, url.host.c_str(), &address->sin6_addr);
            addresses.literal_size = sizeof(sockaddr_in6);
        } else {
            auto* address = reinterpret_cast<sockaddr_in*>(&addresses.literal);
            address->sin_family = AF_INET;
            address->sin_port = htons(static_cast<std::uint16_t>(url.port));
            inet_pton(AF_INET, url.host.c_str(), &address->sin_addr);
            addresses.literal_size = sizeof(sockaddr_in);
        }
        return std::nullopt;
    }
    if (!resolver_threads_usable) {
        addrinfo hints{};
        // Without a socket type the resolver would return each address once per type, and the
        // connection loop would try the same address several times.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
        const std::string service = std::to_string(url.port);
        const int status = getaddrinfo(url.host.c_str(), service.c_str(), &hints, &addresses.list);
        if (status != 0 || !addresses.list)
            return cannot_find_host_error("Could not resolve host: " + url.host);
        return std::nullopt;
    }
    auto* lookup = new Lookup;
    lookup->name = url.host;
    lookup->service = std::to_string(url.port);
    lookup->hints.ai_socktype = SOCK_STREAM;
    // The service is always a decimal port, so no service database is consulted; AI_ADDRCONFIG
    // leaves out address families that this machine has no address for.
    lookup->hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->request};
    // Nothing was queued when this fails, so the object is still ours alone to delete.
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        return cannot_find_host_error("Could not resolve host: " + url.host);
    }
    // gai_suspend may return early, for instance on a signal, so its result is ignored and the
    // state of the request is asked for again on each lap.
    while (gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = std::chrono::ceil<std::chrono::nanoseconds>(bounds.reach_end - Clock::now());
        if (left.count() <= 0) {
            // Only a confirmed cancellation proves that no resolver thread will touch the object;
            // deleting it while a lookup is running would free memory that the thread still reads
            // and writes.
            if (gai_cancel(&lookup->request) == EAI_CANCELED)
                delete lookup;
            return timed_out_error("Resolving timed out after " + std::to_string(elapsed_ms(bounds)) +
                                   " milliseconds");
        }
        // Splits the nanoseconds left into the two fields: 1.5 s is 1,500,000,000 ns, which gives
        // 1 second and 500,000,000 nanoseconds.
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        gai_suspend(requests, 1, &wait);
    }
    // The status and the result are taken out before the object goes. Deleting it does not free
    // the address list, which now belongs to addresses.
    const int status = gai_error(&lookup->request);
    addresses.list = lookup->request.ar_result;
    delete lookup;
    if (status != 0 || !addresses.list)
        return cannot_find_host_error("Could not resolve host: " + url.host);
    return std::nullopt;
}

// Connects to one address; the socket, or -1 when it failed, or none when time ran out.
std::optional<int> connect_to(const sockaddr* address, socklen_t size, const Bounds& bounds)
{
    // The non-blocking mode makes connect return at once, so the wait below can be bounded;
    // close-on-exec keeps the socket out of programs that the process starts.
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Turns off Nagle's algorithm, so small writes such as handshake messages and the request do
    // not wait for earlier data to be acknowledged.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, address, size) == 0)
        return fd;
    // The connection attempt goes on in the background. The socket becomes writable when it ends
    // either way, and SO_ERROR then tells success from failure.
    if (errno == EINPROGRESS) {
        if (!wait_until(fd, POLLOUT, bounds.reach_end)) {
            close(fd);
            return std::nullopt;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return fd;
    }
    close(fd);
    return -1;
}

// Brings connection to the point where the request can be sent: connected, and for https with the
// handshake done. On an error connection may be half filled, and its destructor releases what was
// opened.
std::optional<UrlError> reach(const Url& url, const Bounds& bounds, Connection& connection)
{
    // The TLS library is set up before anything else of an https request: a failure to load it
    // is then the request's error whatever the network does.
    if (url.secure) {
        if (std::optional<std::string> problem = tls::load())
            return secure_connection_error(*problem);
    }
    AddressList addresses;
    if (std::optional<UrlError> error = resolve(url, bounds, addresses))
        return error;
    const auto timed_out = [&] {
        return timed_out_error("Connection timed out after " + std::to_string(elapsed_ms(bounds)) +
                               " milliseconds");
    };
    if (addresses.literal_size != 0) {
        const std::optional<int> fd = connect_to(reinterpret_cast<const sockaddr*>(&addresses.literal),
                                                 addresses.literal_size, bounds);
        if (!fd)
            return timed_out();
        connection.fd = *fd;
    } else {
        // Addresses are tried in the resolver's order until one connects. A refused address gives
        // -1 and the loop moves on; running out of time ends it, because all addresses share one
        // deadline.
        for (const addrinfo* entry = addresses.list; entry && connection.fd < 0; entry = entry->ai_next) {
            const std::optional<int> fd = connect_to(entry->ai_addr, entry->ai_addrlen, bounds);
            if (!fd)
                return timed_out();
            connection.fd = *fd;
        }
    }
    if (connection.fd < 0)
        return cannot_connect_error("Failed to connect to " + url.host + " port " + std::to_string(url.port) +
                                    " after " + std::to_string(elapsed_ms(bounds)) +
                                    " ms: Couldn't connect to server");
    if (!url.secure)
        return std::nullopt;

    std::string problem;
    // The descriptor stays owned by connection; the session only works over it.
    connection.tls = tls::open_session(connection.fd, url.host, url.host_is_address, problem);
    if (!connection.tls)
        return secure_connection_error(problem);
    // Each step goes as far as the socket allows and says which direction it needs next. A server
    // that closes during the handshake counts as a failure, as no request has been sent yet.
    for (;;) {
        const tls::Step step = tls::handshake(*connection.tls);
        if (step.kind == tls::Step::done)
            return std::nullopt;
        if (step.kind == tls::Step::failed || step.kind == tls::Step::closed)
            return secure_connection_error(step.problem);
        if (!wait_until(connection.fd, step.kind == tls::Step::want_read ? POLLIN : POLLOUT, bounds.reach_end))
            return timed_out_error("SSL connection timeout");
    }
}

// One response being read: its bounds, progress and body so far.
struct Exchange {
    // Both references point at objects that live in get(), so an Exchange must not outlive the
    // call that made it.
    Connection& connection;
    const Bounds& bounds;
    std::size_t max_body_bytes;
    // Moved forward whenever bytes are sent or received; the idle bound is measured from here, so
    // a slow transfer that keeps moving is not cut off by it.
    Clock::time_point last_progress = Clock::now();
    std::uint64_t received = 0;  // body bytes as they arrived, before any content coding
    // Used only in the text of stalled(); unset when the length of the body is not known in
    // advance.
    std::optional<std::uint64_t> expected;
};

// Called after wait_for() gave up, to name the bound that ended the wait. The total bound is
// checked first, so it wins when both have passed.
UrlError stalled(const Exchange& exchange)
{
    const Bounds& bounds = exchange.bounds;
    if (bounds.total_end && Clock::now() >= *bounds.total_end) {
        std::string detail = "Operation timed out after " + std::to_string(elapsed_ms(bounds)) +
                             " milliseconds with " + std::to_string(exchange.received);
        if (exchange.expected)
            detail += " out of " + std::to_string(*exchange.expected);
        return timed_out_error(detail + " bytes received");
    }
    return timed_out_error("Operation too slow. Less than 1 bytes/sec transferred the last " +
                           std::to_string(bounds.idle_seconds) + " seconds");
}

// Waits until the earlier of the two bounds. With a total of 90 s, an idle bound of 60 s and the
// last progress at 50 s, the wait ends at 90 s, not at 110 s.
bool wait_for(Exchange& exchange, short events)
{
    Clock::time_point until = Clock::time_point::max();
    if (exchange.bounds.total_end)
        until = *exchange.bounds.total_end;
    if (exchange.bounds.idle)
        until = std::min(until, exchange.last_progress + *exchange.bounds.idle);
    return wait_until(exchange.connection.fd, events, until);
}

// Writes first and waits only when nothing could be sent. A partial write drops the sent bytes
// from the front of data, and the next lap goes on with the rest.
std::optional<UrlError> send_all(Exchange& exchange, std::string_view data)
{
    Connection& connection = exchange.connection;
    while (!data.empty()) {
        std::size_t sent = 0;
        short wait = POLLOUT;
        if (connection.tls) {
            const tls::Step step = tls::write(*connection.tls, data.data(), data.size());
            if (step.kind == tls::Step::failed || step.kind == tls::Step::closed)
                return connection_lost_error(step.problem.empty() ? "Send failure: connection closed" : step.problem);
            sent = step.bytes;
            // A TLS write may first need to read a record from the peer, so the direction to wait
            // for comes from the step; waiting for POLLOUT then would return at once and spin.
            wait = step.kind == tls::Step::want_read ? POLLIN : POLLOUT;
        } else {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed raises SIGPIPE,
            // which by default ends the process.
            const ssize_t n = send(connection.fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return connection_lost_error(std::string("Send failure: ") + std::strerror(errno));
            sent = n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if (sent > 0) {
            data.remove_prefix(sent);
            exchange.last_progress = Clock::now();
        } else if (!wait_for(exchange, wait)) {
            return stalled(exchange);
        }
    }
    return std::nullopt;
}

// Some bytes into `buffer`: how many, 0 at the end of the stream, or the failure.
std::variant<std::size_t, UrlError> receive(Exchange& exchange, char* buffer, std::size_t size)
{
    Connection& connection = exchange.connection;
    // Reads before it waits: a TLS session can hold decrypted bytes while the socket itself has
    // nothing new, and polling first would then stall.
    for (;;) {
        short wait = POLLIN;
        if (connection.tls) {
            const tls::Step step = tls::read(*connection.tls, buffer, size);
            if (step.kind == tls::Step::done) {
                exchange.last_progress = Clock::now();
                return step.bytes;
            }
            if (step.kind == tls::Step::closed)
                return std::size_t{0};
            if (step.kind == tls::Step::failed)
                return connection_lost_error(step.problem);
            wait = step.kind == tls::Step::want_write ? POLLOUT : POLLIN;
        } else {
            const ssize_t n = recv(connection.fd, buffer, size, 0);
            if (n >= 0) {
                exchange.last_progress = Clock::now();
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return connection_lost_error(std::string("Recv failure: ") + std::strerror(errno));
        }
        if (!wait_for(exchange, wait))
            return stalled(exchange);
    }
}

// The codings offered here must match those that read_body() can undo. Connection: close fits the
// use of a fresh connection for each request, and lets a body without a stated length end with the
// connection.
std::string request_text(const Url& url, const UrlRequest& request)
{
    std::string text = "GET " + url.target + " HTTP/1.1\r\nHost: " + host_header(url) +
                       "\r\nUser-Agent: tavrel\r\nAccept: */*\r\nAccept-Encoding: deflate, gzip\r\n";
    if (request.cache_policy == CachePolicy::reload_ignoring_local_and_remote_cache)
        text += "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    return text + "Connection: close\r\n\r\n";
}

// The decoded body of one response, bounded by the request's limit.
struct Body {
    std::string data;
    Inflater inflater;
    // Has to be set before the first take(); with the initial 0 any plain body that is not empty
    // would be refused.
    std::size_t limit = 0;

    std::optional<UrlError> take(std::string_view bytes)
    {
        if (inflater) {
            if (std::optional<std::string> problem = inflate(*inflater, bytes, data, limit))
                return unknown_error("Error while processing content unencoding: " + *problem);
        } else {
            // Compares with the room left instead of adding the sizes, which could wrap around.
            // With a limit of 1000 and 900 bytes held, 100 more fit and 101 are refused before
            // they are copied.
            if (bytes.size() > limit - data.size())  // data.size() never passes limit here
                return too_large_error(limit);
            data.append(bytes);
        }
        // Matters for inflated data, whose size is known only after decoding: a small compressed
        // piece can grow far beyond its own length.
        if (data.size() > limit)
            return too_large_error(limit);
        return std::nullopt;
    }
};

// With location set, result carries just the status of the redirect; otherwise it is the final
// outcome.
struct Response {
    Result result;
    std::optional<std::string> location;  // set when the answer is a redirect to follow
};

// The body after `head`, whose first bytes are `pending`.
Response read_body(Exchange& exchange, const ResponseHead& head, std::string_view pending)
{
    Response response;
    // Set before anything can fail, so that an error while reading the body still comes with the
    // server's status.
    response.result.response = UrlResponse{true, head.status};
    const auto fail = [&](UrlError error) {
        response.result.error = std::move(error);
        return response;
    };
    Body body;
    body.limit = exchange.max_body_bytes;
    // These statuses have no body whatever their headers say, and waiting for one could last until
    // a bound. The result is an empty body, not a missing one. Of the 1xx range only 101 gets
    // here.
    if (head.status == 204 || head.status == 304 || (head.status >= 100 && head.status <= 199)) {
        response.result.body = std::string();
        return response;
    }
    // Refuses a body that announces itself as too long before reading more of it. The length is
    // that of the bytes sent, so Body still checks the decoded size.
    if (head.content_length && *head.content_length > exchange.max_body_bytes)
        return fail(too_large_error(exchange.max_body_bytes));
    if (!head.transfer_coding.empty() && head.transfer_coding != "identity")
        return fail(unknown_error("Unsupported transfer encoding: " + head.transfer_coding));
    const std::string& coding = head.content_encoding;
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        std::string problem;
        body.inflater = start_inflating(problem);
        if (!body.inflater)
            return fail(unknown_error("Error while processing content unencoding: " + problem));
    } else if (!coding.empty() && coding != "identity") {
        return fail(unknown_error("Unrecognized content encoding type: " + coding));
    }

    exchange.expected = head.chunked ? std::nullopt : head.content_length;
    ChunkedDecoder chunks;
    std::string decoded;
    std::uint64_t remaining = head.content_length.value_or(0);
    // The end of the body is found in one of three ways: the chunk decoder says so, the counted
    // bytes run out, or the server closes. A length of 0 is complete at once, without a read that
    // might wait for nothing.
    bool complete = !head.chunked && head.content_length && remaining == 0;
    char buffer[16384];
    while (!complete) {
        // The first lap uses what arrived together with the head. The buffer is refilled only when
        // pending is empty, because pending may be a view into it.
        if (pending.empty()) {
            std::variant<std::size_t, UrlError> got = receive(exchange, buffer, sizeof buffer);
            if (UrlError* error = std::get_if<UrlError>(&got))
                return fail(std::move(*error));
            const std::size_t size = std::get<std::size_t>(got);
            // An early close is an error when the framing promised more; only a body with neither
            // chunks nor a length may end this way.
            if (size == 0) {
                if (head.chunked)
                    return fail(connection_lost_error("transfer closed with outstanding read data remaining"));
                if (head.content_length)
                    return fail(connection_lost_error("transfer closed with " + std::to_string(remaining) +
                                                      " bytes remaining to read"));
                break;  // a body that the end of the connection ends
            }
            pending = std::string_view(buffer, size);
        }
        std::string_view piece = pending;
        if (head.chunked) {
            std::string problem;
            const ChunkResult result = decode_chunked(chunks, pending, decoded, problem);
            if (result == ChunkResult::malformed)
                return fail(connection_lost_error(problem));
            complete = result == ChunkResult::done;
            piece = decoded;
        } else if (head.content_length) {
            // Bytes beyond the stated length are dropped: with 10 remaining and 16 pending, the
            // piece is 10 bytes long and the other 6 are ignored.
            piece = pending.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, pending.size())));
            remaining -= piece.size();
            complete = remaining == 0;
            pending = {};
        } else {
            pending = {};
        }
        exchange.received += piece.size();
        std::optional<UrlError> error = body.take(piece);
        // piece may be a view of decoded, so it is cleared only after the body has taken the
        // bytes.
        decoded.clear();
        if (error)
            return fail(std::move(*error));
    }
    // Catches a compressed body cut short where the framing looked complete, above all one that
    // ends with the connection.
    if (body.inflater && !inflate_finished(*body.inflater))
        return fail(unknown_error("Error while processing content unencoding: the compressed data ended early"));
    response.result.body = std::move(body.data);
    return response;
}

// One request on `connection` and its answer: the head (after any interim 1xx heads), then
// the body or where it redirects to.
Response exchange_once(Connection& connection, const Url& url, const UrlRequest& request, const Bounds& bounds)
{
    // A fresh Exchange restarts the idle clock, so time spent connecting does not count as a
    // stall.
    Exchange exchange{connection, bounds, request.max_body_bytes, Clock::now(), 0, std::nullopt};
    Response response;
    if (std::optional<UrlError> error = send_all(exchange, request_text(url, request))) {
        response.result.error = std::move(error);
        return response;
    }
    std::string data;
    std::optional<long> interim;
    // A server that answers with a 1xx status and nothing usable after it has answered with
    // that status: reported like any other, unless the request ran out of time.
    const auto fail = [&](UrlError error) {
        if (interim && error.code != url_error_timed_out) {
            response.result = Result{std::string(), UrlResponse{true, *interim}, std::nullopt};
        } else {
            response.result.error = std::move(error);
        }
        return response;
    };
    char buffer[16384];
    for (;;) {
        // Parses before receiving, since after an interim head is removed the next head may
        // already be in data. The whole buffer is parsed again whenever more bytes arrive.
        const HeadParse parse = parse_response_head(data);
        if (parse.result == HeadResult::complete) {
            const long status = parse.head.status;
            // 101 is left out because it is a final answer: what follows it is no longer HTTP, so
            // no further head can be expected.
            if (status >= 100 && status <= 199 && status != 101) {
                interim = status;
                data.erase(0, parse.head.size);
                continue;
            }
            // The redirect's own body is not read; the connection is dropped with it. A 3xx
            // without a location, such as 304, goes on to read_body() as an ordinary answer.
            if (status >= 300 && status <= 399 && parse.head.location) {
                response.result.response = UrlResponse{true, status};
                response.location = parse.head.location;
                return response;
            }
            // The view points into data, which must stay unchanged until read_body() returns.
            return read_body(exchange, parse.head, std::string_view(data).substr(parse.head.size));
        }
        if (parse.result == HeadResult::not_http)
            return fail(unsupported_url_error(parse.problem));
        if (parse.result != HeadResult::incomplete) {
            if (parse.head.status != 0)
                response.result.response = UrlResponse{true, parse.head.status};
            return fail(unknown_error(parse.problem));
        }
        std::variant<std::size_t, UrlError> got = receive(exchange, buffer, sizeof buffer);
        if (UrlError* error = std::get_if<UrlError>(&got))
            return fail(std::move(*error));
        const std::size_t size = std::get<std::size_t>(got);
        if (size == 0)
            return fail(connection_lost_error(data.empty() ? "Empty reply from server"
                                                           : "the connection closed inside the response head"));
        data.append(buffer, size);
    }
}

}  // namespace

// Follows redirects in a loop, one connection per request, until there is a final answer, an error
// or a target to hand over. Errors after a redirect carry the status of the last answer received.
Result get(const UrlRequest& request, const Url& first, const ReachedDirectly& reached_directly)
{
    const Bounds bounds = bounds_for(request);
    Url url = first;
    std::optional<UrlResponse> last_response;
    for (int redirects = 0;; ++redirects) {
        // Declared inside the loop, so the previous socket and session are closed before the next
        // server is contacted.
        Connection connection;
        if (std::optional<UrlError> error = reach(url, bounds, connection))
            return Result{std::nullopt, last_response, std::move(error)};
        Response response = exchange_once(connection, url, request, bounds);
        if (response.result.error || !response.location) {
            if (!response.result.response)
                response.result.response = last_response;
            // Keeps the rule that a result with an error has no body.
            if (response.result.error)
                response.result.body.reset();
            // The explicit move is needed because a member of a local variable is not moved on
            // return by itself.
            return std::move(response.result);
        }
        last_response = response.result.response;
        // The counter starts at 0, so at 10 ten redirects have been followed and this answer asks
        // for one more.
        if (redirects == max_redirects)
            return Result{std::nullopt, last_response,
                          too_many_redirects_error("Maximum (" + std::to_string(max_redirects) +
                                                   ") redirects followed")};
        // A relative location is resolved against the URL that sent it, not against the first one.
        const std::string target = resolve_reference(url, *response.location);
        if (std::optional<UrlError> refused = refused_redirect(url, target))
            return Result{std::nullopt, last_response, std::move(refused)};
        std::variant<Url, UrlError> next = parse_http_url(target);
        if (UrlError* error = std::get_if<UrlError>(&next))
            return Result{std::nullopt, last_response, std::move(*error)};
        // An empty callback accepts every target. The first URL is not put to it here, only
        // redirect targets are.
        if (reached_directly && !reached_directly(std::get<Url>(next))) {
            // Carries no body, response or error, so a caller has to look at handed_over before
            // the other fields.
            Result handed_over;
            handed_over.handed_over = true;
            return handed_over;
        }
        url = std::get<Url>(std::move(next));
    }
}

}  // namespace tavrel::platform::http
