// Data tasks of the URL session against a server that answers each path with chosen bytes: the
// body framings (Content-Length, chunked, the end of the connection), interim 1xx answers,
// answers that are not HTTP, bodies cut short or reset, lengths that conflict, compressed bodies
// and their limit counted on what they inflate to, and the request the session sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/url_session.h"
#include "tests/framework/url_fetch.h"

namespace {

using tavrel::platform::UrlRequest;

std::string gzip(const std::string& data)
{
    z_stream stream{};
    // A window of 15 bits plus 16 asks zlib for a gzip header and trailer instead of its own zlib
    // wrapper.
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper limit for the compressed size, so the single deflate call with
    // Z_FINISH has room for the whole stream. The string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    // zlib declares its input pointer without const by default, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What the server does on a path: sends `bytes`, then closes the connection, or resets it.
struct Reply {
    // Needed by the map's operator[], which first creates an empty reply under a new path and then
    // has it assigned.
    Reply() = default;
    // Not an aggregate: GCC 12's optimiser reports the strings of a table of aggregate replies
    // as maybe uninitialised at the table's end.
    Reply(std::string reply_bytes, bool reset_after = false) : bytes(std::move(reply_bytes)), reset(reset_after) {}
    std::string bytes;
    bool reset = false;
};

// A server on 127.0.0.1 that reads each request's head and answers from a table by path, one
// connection at a time, on a thread of its own; it records every request head.
class CannedServer {
public:
    explicit CannedServer(std::map<std::string, Reply> replies) : replies_(std::move(replies))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one at bind and
        // getsockname reads it back. Servers in tests that run side by side therefore do not
        // compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            listen(listener_, 16) != 0)
            throw std::runtime_error("cannot set up the canned server");
        port_ = ntohs(address.sin_port);
        // Started last, when the listener listens and the port is known, because serve uses the
        // listener at once. By then every member has been constructed, including those declared
        // after the thread.
        thread_ = std::thread([this] { serve(); });
    }
    ~CannedServer()
    {
        // The order matters: the flag lets serve leave its loop, the join waits until it has, and
        // only then is the listener closed, so serve never polls a closed descriptor. An idle
        // server notices the flag within about 50 ms; one in the middle of an answer finishes that
        // first.
        stopping_ = true;
        thread_.join();
        close(listener_);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    std::vector<std::string> heads()
    {
        // Returns a copy under the lock, since the server's thread may append another head while
        // the caller looks at the list.
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd entry{listener_, POLLIN, 0};
            if (poll(&entry, 1, 50) <= 0)  // a bounded wait, so that the destructor's stop is seen
                continue;
            // Connections are answered one after the other on this thread; later ones wait in the
            // listen backlog of 16.
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0)
                continue;
            answer(connection);
        }
    }

    void answer(int connection)
    {
        std::string head;
        char buffer[4096];
        // A head may arrive in pieces, so reading goes on until the blank line that ends it. Ten
        // seconds of silence, a closed connection or an error end it early, and whatever came is
        // still recorded and looked up.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd entry{connection, POLLIN, 0};
            if (poll(&entry, 1, 10000) <= 0)
                break;
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Recorded before anything is sent, so a client that has its answer also finds its
            // request in heads().
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        // The path stands between the first two spaces: for GET /length HTTP/1.1 the start is 4
        // and the path is /length. Without any space, npos + 1 wraps to 0 and the whole head is
        // taken as the path, which ends in the 404 below.
        const std::size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        const auto found = replies_.find(path);
        const Reply reply = found != replies_.end() ? found->second : Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        // A client may hang up before the answer is out, for instance when it gives up on a body.
        // MSG_NOSIGNAL turns that into an error return instead of a SIGPIPE, which would end the
        // test process.
        send(connection, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        if (reply.reset) {
            // Lets the client read what was sent, then a zero linger time makes close a reset.
            pollfd entry{connection, POLLIN, 0};
            poll(&entry, 1, 200);
            // The fields are on and zero seconds: close then drops the connection with a reset
            // instead of the usual orderly end.
            const linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        } else {
            // Closes the sending side only. The client sees the end of the data, which is what
            // ends a body without a length as in /close, while this side can still wait for the
            // client to finish.
            shutdown(connection, SHUT_WR);
            // The client closes first once it has the whole answer; bounded for one that does not.
            pollfd entry{connection, POLLIN, 0};
            // Reads and discards until recv reports the client's close or an error, or until five
            // seconds pass in silence.
            while (poll(&entry, 1, 5000) > 0 && recv(connection, buffer, sizeof buffer, 0) > 0) {
            }
        }
        close(connection);
    }

    std::map<std::string, Reply> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the destructor sets it on one thread while serve reads it on another.
    std::atomic<bool> stopping_{false};
    // Guards heads_ alone. The replies, the listener and the port are set before the thread starts
    // and stay unchanged while it runs, so they are read without it.
    std::mutex mutex_;
    std::vector<std::string> heads_;
};

// No body and an empty body are different outcomes: a 204 answer has an empty string, while a
// failed fetch has none at all. The description is compared only when the fetch reports an error.
struct Expected {
    std::optional<long> status;       // none: no response
    std::optional<std::string> body;  // none: no body
    long code = 0;                    // 0: no error
    std::string description;
};

Expected answer(long status, std::string body)
{
    return {status, std::move(body), 0, ""};
}

// A failure never has a body, even if part of one arrived: /length-longer receives hello and still
// expects none. The status stays when a valid head came before the error, and is absent when the
// head itself was refused or never came.
Expected failure(std::optional<long> status, long code, std::string description)
{
    return {status, std::nullopt, code, std::move(description)};
}

TEST(UrlAnswers, AnswersAndHowTheyEnd)
{
    const std::string zipped = gzip("app.version=2.1\n");
    // 200000 zero bytes compress to far less than the limit of 100000 set below, so only a count
    // of the inflated bytes can refuse this body.
    const std::string bomb = gzip(std::string(200000, '\0'));
    struct Case {
        std::string path;
        Reply reply;
        Expected expected;
    };
    // Some of the numbers: /length-shorter announces 3 bytes, so hello is cut to hel.
    // /length-longer announces 10 and sends 5, which leaves 5 remaining. /chunked joins chunks of
    // 5 and 6 bytes and ignores the extension x=y. /gzip-cut lacks its last 4 bytes, and the error
    // counts those as sent, not as inflated. /announced-too-long fails on its header alone, since
    // only 5 bytes follow.
    const Case cases[] = {
        {"/length", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, answer(200, "hello")},
        {"/length-shorter", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello"}, answer(200, "hel")},
        {"/close", {"HTTP/1.0 200 OK\r\n\r\nup to the end"}, answer(200, "up to the end")},
        {"/bare-line-feeds", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nok"}, answer(200, "ok")},
        {"/chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n"},
         answer(200, "hello world")},
        {"/chunked-and-length", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
         answer(200, "ok")},
        {"/no-content", {"HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n"}, answer(204, "")},
        {"/interim", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         answer(200, "ok")},
        // The last status a server sent is its answer, even when it is an interim one.
        {"/interim-then-body", {"HTTP/1.1 199 Odd\r\nContent-Length: 5\r\n\r\nhello"}, answer(199, "")},
        {"/interim-then-end", {"HTTP/1.1 100 Continue\r\n\r\n"}, answer(100, "")},
        {"/interim-then-reset", {"HTTP/1.1 100 Continue\r\n\r\n", true}, answer(100, "")},
        {"/four-digits", {"HTTP/1.1 2000 OK\r\nContent-Length: 5\r\n\r\nhello"},
         failure(std::nullopt, -1002, "unsupported URL (Unsupported response code in HTTP response)")},
        {"/http-0.9", {"app.version=2.1\n"},
         failure(std::nullopt, -1002, "unsupported URL (Received HTTP/0.9 when not allowed)")},
        {"/version", {"HTTP/1.2 200 OK\r\n\r\n"},
         failure(std::nullopt, -1002, "unsupported URL (Unsupported HTTP version (1.2) in response)")},
        {"/empty", {""}, failure(std::nullopt, -1005, "The network connection was lost. (Empty reply from server)")},
        // libcurl takes a head that the end of the connection cuts as a whole one.
        {"/cut-in-head", {"HTTP/1.1 200 OK\r\nContent-Len"}, answer(200, "")},
        {"/conflicting-lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 31\r\nContent-Length: 3\r\n\r\napp.version=2.1\napp.revision=7\n"},
         failure(200, -1, "unknown error (Conflicting Content-Length headers)")},
        {"/same-length-twice", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length:  2\r\n\r\nok"}, answer(200, "ok")},
        {"/length-longer", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"},
         failure(200, -1005, "The network connection was lost. (transfer closed with 5 bytes remaining to read)")},
        {"/chunked-cut", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
         failure(200, -1005, "The network connection was lost. (transfer closed with outstanding read data remaining)")},
        {"/chunked-bad", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"},
         failure(200, -1005, "The network connection was lost. (Illegal or missing hexadecimal sequence in chunked-encoding)")},
        {"/reset", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", true},
         failure(200, -1005, "The network connection was lost. (Recv failure: Connection reset by peer)")},
        {"/bad-length", {"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"},
         failure(200, -1, "unknown error (Invalid Content-Length: 5x)")},
        {"/gzip", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n\r\n" + zipped},
         answer(200, "app.version=2.1\n")},
        {"/gzip-chunked", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n" + zipped.substr(0, 3) +
                               "\r\n" + [&] { char size[16]; std::snprintf(size, sizeof size, "%zx", zipped.size() - 3); return std::string(size); }() +
                               "\r\n" + zipped.substr(3) + "\r\n0\r\n\r\n"},
         answer(200, "app.version=2.1\n")},
        // A small body that inflates past the limit ends once the limit is passed.
        {"/gzip-bomb", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) + "\r\n\r\n" + bomb},
         failure(200, -1103, "resource exceeds maximum size (more than 100000 bytes)")},
        {"/gzip-corrupt", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello"},
         failure(200, -1, "unknown error (Error while processing content unencoding: incorrect header check)")},
        {"/gzip-cut", {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n\r\n" + zipped.substr(0, zipped.size() - 4)},
         failure(200, -1005, "The network connection was lost. (transfer closed with 4 bytes remaining to read)")},
        {"/other-encoding", {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 5\r\n\r\nhello"},
         failure(200, -1, "unknown error (Unrecognized content encoding type: br)")},
        {"/announced-too-long", {"HTTP/1.1 200 OK\r\nContent-Length: 100001\r\n\r\nhello"},
         failure(200, -1103, "resource exceeds maximum size (more than 100000 bytes)")},
        {"/redirect", {"HTTP/1.1 301 Moved\r\nLocation: ../length\r\nContent-Length: 0\r\n\r\n"}, answer(200, "hello")},
        {"/redirect-without-location", {"HTTP/1.1 302 Found\r\nContent-Length: 4\r\n\r\nhere"}, answer(302, "here")},
    };
    // All replies are in the table before the first fetch, because one case can lean on another:
    // /redirect points to ../length, which resolves to /length and gets that case's hello.
    std::map<std::string, Reply> replies;
    for (const Case& c : cases)
        replies[c.path] = c.reply;
    CannedServer server(replies);
    for (const Case& c : cases) {
        UrlRequest request;
        request.url = server.url(c.path);
        request.timeout_seconds = 10.0;
        // The bomb inflates to twice this limit, and /announced-too-long names a length just one
        // byte above it.
        request.max_body_bytes = 100000;
        const tavrel::test::FetchOutcome outcome = tavrel::test::fetch(request);
        EXPECT_EQ(outcome.calls, 1) << c.path;
        EXPECT_NE(outcome.thread, std::this_thread::get_id()) << c.path;
        EXPECT_EQ(outcome.response.has_value(), c.expected.status.has_value()) << c.path;
        // EXPECT_EQ does not end the test, so a mismatch in the line above still gets here. Both
        // sides are checked before either is dereferenced.
        if (outcome.response && c.expected.status) {
            EXPECT_TRUE(outcome.response->is_http) << c.path;
            EXPECT_EQ(outcome.response->status_code, *c.expected.status) << c.path;
        }
        EXPECT_EQ(outcome.body, c.expected.body) << c.path;
        // A missing error counts as 0, so this one comparison catches both an error nobody
        // expected and an expected one that did not come.
        EXPECT_EQ(outcome.error ? outcome.error->code : 0, c.expected.code) << c.path;
        if (outcome.error) {
            EXPECT_EQ(outcome.error->description, c.expected.description) << c.path;
        }
    }
}

TEST(UrlAnswers, TheRequestItSends)
{
    CannedServer server(std::map<std::string, Reply>{{"/feed/appcast.xml", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    UrlRequest request;
    request.url = server.url("/feed/appcast.xml#fragment");
    request.cache_policy = tavrel::platform::CachePolicy::reload_ignoring_local_and_remote_cache;
    const tavrel::test::FetchOutcome outcome = tavrel::test::fetch(request);
    // GoogleTest evaluates the streamed message only when the assertion fails, and then there is
    // an error to dereference.
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    const std::vector<std::string> heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    // The whole head is compared, so an added, missing or reordered header fails the test. The
    // URL's #fragment must not appear in the request line, and the Host line has to carry the port
    // because it is not the default one.
    EXPECT_EQ(heads[0], "GET /feed/appcast.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                            "\r\nUser-Agent: tavrel\r\nAccept: */*\r\nAccept-Encoding: deflate, gzip\r\n"
                            "Cache-Control: no-cache\r\nPragma: no-cache\r\n\r\n");
}

TEST(UrlAnswers, RedirectsAreBoundedAndStayOnHttp)
{
    CannedServer server(std::map<std::string, Reply>{
        {"/loop", {"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n"}},
        {"/to-file", {"HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n"}},
        {"/to-bad-url", {"HTTP/1.1 302 Found\r\nLocation: http://exa mple/\r\nContent-Length: 0\r\n\r\n"}},
    });
    const auto loop = tavrel::test::fetch(UrlRequest{server.url("/loop")});
    ASSERT_TRUE(loop.error);
    EXPECT_EQ(loop.error->description, "too many HTTP redirects (Maximum (10) redirects followed)");
    ASSERT_TRUE(loop.response);
    // The last redirect answer is still reported as the response, next to the error.
    EXPECT_EQ(loop.response->status_code, 302);
    // Heads pile up over the server's life, so this count has to be taken before the next fetch.
    EXPECT_EQ(server.heads().size(), 11u);  // the request and ten redirects followed
    const auto to_file = tavrel::test::fetch(UrlRequest{server.url("/to-file")});
    ASSERT_TRUE(to_file.error);
    // Following this redirect would let a remote server point the session at a local file. The
    // scheme is refused, and the missing body shows that nothing of the file was delivered.
    EXPECT_EQ(to_file.error->description, "unsupported URL (Protocol \"file\" not supported)");
    EXPECT_FALSE(to_file.body);
    const auto to_bad_url = tavrel::test::fetch(UrlRequest{server.url("/to-bad-url")});
    ASSERT_TRUE(to_bad_url.error);
    // The space in the host makes the target malformed, which has a code of its own, apart from
    // -1002 for an unsupported URL and -1003 for a host that is not found.
    EXPECT_EQ(to_bad_url.error->code, -1000);
}

TEST(UrlAnswers, NamesThatDoNotResolve)
{
    // The top-level domain invalid is reserved and never resolves, so this needs no canned server
    // and cannot reach a real host.
    const auto outcome = tavrel::test::fetch(UrlRequest{"http://no-such-host.invalid/metadata.properties"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1003);
    EXPECT_EQ(outcome.error->description,
              "A server with the specified hostname could not be found. (Could not resolve host: no-such-host.invalid)");
}

}  // namespace
