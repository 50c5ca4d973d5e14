// The URL session's bounds against servers that never stop: a request's total time bound ends a
// transfer that keeps trickling, a bound no longer than the idle timeout is the only one that
// speaks, and the body limit ends a body that is announced or turns out too large.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/url_session.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"
#include "tests/framework/url_fetch.h"

namespace {

using tavrel::platform::UrlError;
using tavrel::platform::UrlRequest;
using tavrel::platform::UrlResponse;

using Outcome = tavrel::test::FetchOutcome;
using tavrel::test::fetch;

UrlRequest request_for(const std::string& url, double idle, double total, std::size_t max_body)
{
    UrlRequest request;
    request.url = url;
    request.timeout_seconds = idle;
    request.total_timeout_seconds = total;
    request.max_body_bytes = max_body;
    return request;
}

class RequestBoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& server = local_.server();
        // Four bytes a second, far above the idle limit, for up to a minute.
        server.Get("/drip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                240, "text/plain", [this](size_t, size_t, httplib::DataSink& sink) {
                    if (stopping_)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    return sink.write("a", 1);
                });
        });
        server.Get("/announced", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(2000, 'a'), "text/plain");
        });
        server.Get("/unannounced", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 2000) {
                    sink.done();
                    return true;
                }
                return sink.write(std::string(100, 'a').data(), 100);
            });
        });
        server.Get("/exact", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1000, 'a'), "text/plain");
        });
        local_.start();
    }

    void TearDown() override { stopping_ = true; }

    std::atomic<bool> stopping_{false};
    tavrel::test::LocalServer local_;
};

TEST_F(RequestBoundsTest, TotalBoundEndsATransferThatKeepsTrickling)
{
    // The idle timeout alone would let this run for the whole minute of the drip.
    const Outcome outcome = fetch(request_for(local_.url("/drip"), 30.0, 1.5, 1000));
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1001);
    EXPECT_TRUE(outcome.error->description.starts_with("The request timed out. (Operation timed out after "))
        << outcome.error->description;
    EXPECT_FALSE(outcome.body);
}

TEST(RequestBounds, BoundNoLongerThanTheIdleTimeoutIsTheOnlyOne)
{
    // A server that accepts and never answers trips whichever bound is set; with the total
    // bound equal to the idle timeout it is the total bound's text, every time.
    tavrel::test::RawSocket silent(true);
    const Outcome outcome =
        fetch(request_for("http://127.0.0.1:" + std::to_string(silent.port()) + "/", 1.0, 1.0, 1000));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1001);
    EXPECT_TRUE(outcome.error->description.starts_with("The request timed out. (Operation timed out after "))
        << outcome.error->description;
}

TEST_F(RequestBoundsTest, BodyLimit)
{
    struct Case {
        std::string path;
        std::size_t limit;
        std::optional<std::size_t> body_size;  // none: error -1103
    };
    const std::vector<Case> cases = {
        {"/announced", 1000, std::nullopt},
        {"/unannounced", 1000, std::nullopt},
        {"/exact", 1000, 1000},
        {"/exact", 999, std::nullopt},
        {"/announced", tavrel::platform::default_max_body_bytes, 2000},
    };
    for (const Case& c : cases) {
        const Outcome outcome = fetch(request_for(local_.url(c.path), 10.0, 0.0, c.limit));
        EXPECT_EQ(outcome.calls, 1) << c.path;
        if (c.body_size) {
            EXPECT_FALSE(outcome.error) << c.path << ": " << outcome.error->description;
            ASSERT_TRUE(outcome.body) << c.path;
            EXPECT_EQ(outcome.body->size(), *c.body_size) << c.path;
            continue;
        }
        ASSERT_TRUE(outcome.error) << c.path << " with limit " << c.limit;
        EXPECT_EQ(outcome.error->code, -1103) << c.path;
        EXPECT_EQ(outcome.error->description,
                  "resource exceeds maximum size (more than " + std::to_string(c.limit) + " bytes)")
            << c.path;
        EXPECT_FALSE(outcome.body) << c.path;
    }
}

TEST(RequestBounds, FileLargerThanTheLimit)
{
    tavrel::test::TempDir dir;
    const std::string path = dir.write("metadata.properties", std::string(5000, 'a'));
    const Outcome outcome = fetch(request_for("file://" + path, 10.0, 0.0, 4999));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -1103);
    EXPECT_EQ(outcome.error->description, "resource exceeds maximum size (more than 4999 bytes)");
    EXPECT_FALSE(outcome.body);
}

}  // namespace
