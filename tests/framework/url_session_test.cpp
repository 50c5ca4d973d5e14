// The URL session against a local HTTP server, local files and URLs that cannot work: the
// response and body it reports, the error codes and texts, the cache headers it sends, and that
// its completion runs exactly once and never on the calling thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/url_session.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"
#include "tests/framework/url_fetch.h"

namespace {

using tavrel::platform::CachePolicy;
using tavrel::platform::UrlError;
using tavrel::platform::UrlRequest;
using tavrel::platform::UrlResponse;

using Outcome = tavrel::test::FetchOutcome;
using tavrel::test::fetch;

// This overload takes a bare URL and hands a filled request to the shared helper, which does the
// waiting. The default timeout of 10 s stays below the helper's own 30 s wait, so a stalled
// request ends with the session's error before the helper gives up.
Outcome fetch(const std::string& url, double timeout = 10.0)
{
    UrlRequest request;
    request.url = url;
    request.timeout_seconds = timeout;
    return fetch(request);
}

// GoogleTest builds a new fixture for each TEST_F, so each of those tests has its own server.
// Tests that need no HTTP answer use plain TEST instead.
class UrlSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The routes are registered before start(), so no request can arrive ahead of its handler.
        auto& server = local_.server();
        for (int status : {200, 404, 500}) {
            // The status is captured by value because the handler runs long after the loop
            // variable is gone.
            server.Get("/status/" + std::to_string(status),
                       [status](const httplib::Request&, httplib::Response& response) {
                           response.status = status;
                           response.set_content("body of " + std::to_string(status), "text/plain");
                       });
        }
        // Echoes the two cache headers in the body. A header that was not sent comes out as empty
        // text after its equals sign.
        server.Get("/headers", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("Cache-Control=" + request.get_header_value("Cache-Control") +
                                     ";Pragma=" + request.get_header_value("Pragma"),
                                 "text/plain");
        });
        // The target is built when the request arrives, hence the captured fixture pointer:
        // local_.url() is then called on a server that has started.
        server.Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(local_.url("/status/200"));
        });
        server.Get("/redirect-to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/hostname");
        });
        // Redirects to itself, so the chain can end only when the client stops following it.
        server.Get("/loop", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(local_.url("/loop"));
        });
        local_.start();
    }

    tavrel::test::LocalServer local_;
};

// An HTTP error status is still a completed exchange: 404 and 500 arrive with response and body
// and without an error, just like 200.
TEST_F(UrlSessionTest, HttpStatusesGiveResponseAndBody)
{
    for (int status : {200, 404, 500}) {
        const Outcome outcome = fetch(local_.url("/status/" + std::to_string(status)));
        EXPECT_EQ(outcome.calls, 1);
        // A default thread id would also differ from this one, so this check means something only
        // together with the call count above.
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        // The streamed text is evaluated only when the check fails, which is when the error holds
        // a value to dereference.
        EXPECT_FALSE(outcome.error) << outcome.error->description;
        ASSERT_TRUE(outcome.response);
        EXPECT_TRUE(outcome.response->is_http);
        EXPECT_EQ(outcome.response->status_code, status);
        ASSERT_TRUE(outcome.body);
        EXPECT_EQ(*outcome.body, "body of " + std::to_string(status));
    }
}

TEST_F(UrlSessionTest, SendsNoCacheHeadersWhenAsked)
{
    UrlRequest request;
    request.url = local_.url("/headers");
    request.cache_policy = CachePolicy::reload_ignoring_local_and_remote_cache;
    const Outcome bypassing = fetch(request);
    ASSERT_TRUE(bypassing.body);
    EXPECT_EQ(*bypassing.body, "Cache-Control=no-cache;Pragma=no-cache");

    // The same request is sent again with only the policy changed, so the difference in the echoed
    // headers comes from the policy alone.
    request.cache_policy = CachePolicy::protocol_default;
    const Outcome plain = fetch(request);
    ASSERT_TRUE(plain.body);
    EXPECT_EQ(*plain.body, "Cache-Control=;Pragma=");
}

TEST_F(UrlSessionTest, FollowsRedirectsOnlyToHttp)
{
    const Outcome followed = fetch(local_.url("/redirect"));
    ASSERT_TRUE(followed.response);
    EXPECT_EQ(followed.response->status_code, 200);
    ASSERT_TRUE(followed.body);
    EXPECT_EQ(*followed.body, "body of 200");

    const Outcome to_file = fetch(local_.url("/redirect-to-file"));
    // The redirect to a file URL gives -1002, the code an unsupported scheme gets when requested
    // directly, although the session does read file URLs that the caller names itself.
    ASSERT_TRUE(to_file.error);
    EXPECT_EQ(to_file.error->code, -1002);
    EXPECT_FALSE(to_file.body);

    const Outcome loop = fetch(local_.url("/loop"));
    ASSERT_TRUE(loop.error);
    EXPECT_EQ(loop.error->code, -1007);
    EXPECT_TRUE(loop.error->description.starts_with("too many HTTP redirects"))
        << loop.error->description;
}

TEST(UrlSession, FileUrlsHaveNoHttpResponse)
{
    tavrel::test::TempDir dir;
    const std::string path = dir.write("metadata.properties", "app.version=2.1\n");
    const Outcome found = fetch("file://" + path);
    EXPECT_EQ(found.calls, 1);
    EXPECT_FALSE(found.error) << found.error->description;
    ASSERT_TRUE(found.response);
    // A response is present even for a file, so callers must look at is_http before they rely on
    // status_code.
    EXPECT_FALSE(found.response->is_http);
    ASSERT_TRUE(found.body);
    EXPECT_EQ(*found.body, "app.version=2.1\n");

    // A missing file is an error without a body, unlike a missing HTTP page, which is a normal
    // response with status 404.
    const Outcome missing = fetch("file://" + (dir.path() / "absent.properties").string());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->domain, "NSURLErrorDomain");
    EXPECT_EQ(missing.error->code, -1100);
    EXPECT_TRUE(missing.error->description.starts_with("The requested URL was not found on this server."))
        << missing.error->description;
    EXPECT_FALSE(missing.body);
}

TEST(UrlSession, UrlsThatCannotWorkEndInAnError)
{
    struct Case {
        std::string url;
        long code;
        std::string description_start;
    };
    // Two groups: -1000 for URLs that cannot be parsed, such as a missing host, a space in the
    // host or an unclosed bracket, and -1002 for a missing scheme or one the session does not
    // serve. "with spaces and no scheme" falls in the second group despite its spaces.
    const std::vector<Case> cases = {
        {"", -1000, "bad URL"},
        {"http://", -1000, "bad URL"},
        {"http://exa mple.com/", -1000, "bad URL"},
        {"http://[::1/", -1000, "bad URL"},
        {"garbage", -1002, "unsupported URL"},
        {"with spaces and no scheme", -1002, "unsupported URL"},
        {"ftp://127.0.0.1/file", -1002, "unsupported URL"},
        {"mailto:someone@example.com", -1002, "unsupported URL"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = fetch(c.url);
        EXPECT_EQ(outcome.calls, 1) << c.url;
        EXPECT_NE(outcome.thread, std::this_thread::get_id()) << c.url;
        // A failed ASSERT leaves the whole test, so later cases are not run; the URL in the
        // message tells which case stopped it.
        ASSERT_TRUE(outcome.error) << c.url;
        EXPECT_EQ(outcome.error->code, c.code) << c.url;
        EXPECT_TRUE(outcome.error->description.starts_with(c.description_start))
            << c.url << " gave " << outcome.error->description;
        EXPECT_FALSE(outcome.body) << c.url;
        EXPECT_FALSE(outcome.response) << c.url;
    }
}

TEST(UrlSession, RefusedConnectionCannotConnect)
{
    tavrel::test::RawSocket closed_port(false);
    const Outcome outcome = fetch("http://127.0.0.1:" + std::to_string(closed_port.port()) + "/");
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1004);
    EXPECT_TRUE(outcome.error->description.starts_with("Could not connect to the server."))
        << outcome.error->description;
    // Nothing was received, so there is no response object at all, in contrast to a server that
    // answers with status 500.
    EXPECT_FALSE(outcome.response);
}

TEST(UrlSession, ServerThatNeverAnswersTimesOut)
{
    tavrel::test::RawSocket silent(true);
    // One second replaces the default 10 s to keep the test short. The expected -1001 tells a
    // silent server from a refused connection, which gives -1004.
    const Outcome outcome =
        fetch("http://127.0.0.1:" + std::to_string(silent.port()) + "/appcast.xml", 1.0);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1001);
    EXPECT_TRUE(outcome.error->description.starts_with("The request timed out."))
        << outcome.error->description;
    EXPECT_FALSE(outcome.body);
}

TEST(UrlSession, GenericErrorDescription)
{
    // Built from a code alone, the error takes the NSURLErrorDomain domain and a generic sentence
    // made of domain and code. The session's own -1100 for a missing file starts with a specific
    // sentence instead.
    const UrlError error = tavrel::platform::make_url_error(-1100);
    EXPECT_EQ(error.domain, "NSURLErrorDomain");
    EXPECT_EQ(error.code, -1100);
    EXPECT_EQ(error.description, "The operation couldn't be completed. (NSURLErrorDomain error -1100.)");
    EXPECT_EQ(tavrel::platform::make_url_error(-1002, "OtherDomain").description,
              "The operation couldn't be completed. (OtherDomain error -1002.)");
}

}  // namespace
