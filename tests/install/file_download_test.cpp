// The URL session's file download against a local server: a complete download, a connection
// that breaks and is resumed with a range request, a server that ignores the range, a body
// longer than announced, a cancel from the progress callback, a cancel while the server sends
// nothing, redirects followed under the session's rule, and a complete file that needs no
// request at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/url_errors.h"
#include "platform/url_session.h"
#include "tests/framework/local_server.h"
#include "tests/install/test_archive.h"

namespace {

namespace fs = std::filesystem;
using tavrel::platform::FileDownloadRequest;
using tavrel::platform::url_session_download_file;
using tavrel::test::LocalServer;
using tavrel::test::read_text;
using tavrel::test::TempDir;

// Numbered lines make a lost, repeated or shifted piece show when the file is compared with the
// body. The loop stops at the first line that reaches 200,000 bytes, which gives 200,002 bytes, so
// half of the body is 100,001.
std::string payload()
{
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

class FileDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        local_.server().Get("/archive", [this](const httplib::Request& request, httplib::Response& r) {
            ranges_.push_back(request.get_header_value("Range"));
            r.set_content(body_, "application/gzip");
        });
        // Sends the first 50,000 bytes of the first request, then drops the connection.
        local_.server().Get("/breaks", [this](const httplib::Request& request, httplib::Response& r) {
            ranges_.push_back(request.get_header_value("Range"));
            const bool first = ranges_.size() == 1;
            r.set_content_provider(body_.size(), "application/gzip",
                                   [this, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                       if (first && offset >= 50000)
                                           return false;
                                       const size_t end = first ? std::min<size_t>(50000, offset + length)
                                                                : offset + length;
                                       sink.write(body_.data() + offset, std::min<size_t>(end - offset, 16384));
                                       return true;
                                   });
        });
        // Answers every request with the whole body and status 200, whatever range was asked
        // for: the server treats the request as one for a different path.
        local_.server().Get("/whole", [this](const httplib::Request& request, httplib::Response& r) {
            ranges_.push_back(request.get_header_value("Range"));
            r.status = 200;
            r.set_content(body_, "application/gzip");
        });
        // Sends the first half of the body, then nothing until the test lets it go.
        local_.server().Get("/held", [this](const httplib::Request& request, httplib::Response& r) {
            ranges_.push_back(request.get_header_value("Range"));
            r.set_content_provider(body_.size(), "application/gzip",
                                   [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                       const size_t half = body_.size() / 2;
                                       if (offset >= half) {
                                           half_sent_.set_value();
                                           released_.wait_for(std::chrono::minutes(2));
                                           return false;
                                       }
                                       sink.write(body_.data() + offset,
                                                  std::min<size_t>({half - offset, length, 16384}));
                                       return true;
                                   });
        });
        // Redirects: to the archive, after a body that is not the archive's; to another scheme;
        // to itself, for ever.
        local_.server().Get("/moved", [this](const httplib::Request& request, httplib::Response& r) {
            ranges_.push_back(request.get_header_value("Range"));
            r.set_redirect("/archive", 302);
            r.set_content("<html>moved</html>", "text/html");
        });
        local_.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("ftp://127.0.0.1/archive", 302);
        });
        // To plain http on another machine, where nothing is served: following it would try
        // to connect there.
        local_.server().Get("/to-elsewhere", [](const httplib::Request&, httplib::Response& r) {
            r.set_redirect("http://10.9.9.9:18431/archive", 302);
        });
        // The whole body announced, then 64 bytes every 50 ms (about 1.3 KB a second), until
        // the test ends: at that rate the body would take minutes.
        local_.server().Get("/drip", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(body_.size(), "application/gzip",
                                   [this](size_t offset, size_t, httplib::DataSink& sink) {
                                       if (stopping_)
                                           return false;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       return sink.write(body_.data() + offset, 64);
                                   });
        });
        local_.server().Get("/loop", [this](const httplib::Request&, httplib::Response& r) {
            ++loop_requests_;
            r.set_redirect("/loop", 302);
        });
        local_.server().set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
            // The redirect too: a range of its short body would turn it into 416.
            if (request.path == "/whole" || request.path == "/moved")
                const_cast<httplib::Request&>(request).ranges.clear();
            return httplib::Server::HandlerResponse::Unhandled;
        });
        local_.start();
    }

    // Each request of a test writes to the same a.partial, so a second download meets whatever the
    // first one, or the test itself, left there.
    FileDownloadRequest request(const std::string& path) const
    {
        FileDownloadRequest download;
        download.url = local_.url(path);
        download.path = (tmp_.path() / "a.partial").string();
        download.length = body_.size();
        return download;
    }

    void TearDown() override { stopping_ = true; }

    const std::string body_ = payload();
    std::vector<std::string> ranges_;
    std::promise<void> half_sent_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::atomic<int> loop_requests_{0};
    std::atomic<bool> stopping_{false};
    TempDir tmp_;
    LocalServer local_;
};

TEST_F(FileDownload, DownloadsTheWholeFileAndReportsProgress)
{
    FileDownloadRequest download = request("/archive");
    std::uint64_t last = 0;
    download.progress = [&](std::uint64_t received, std::uint64_t total) {
        EXPECT_EQ(total, body_.size());
        EXPECT_GE(received, last);
        last = received;
        return true;
    };
    const auto result = url_session_download_file(download);
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(last, body_.size());
    EXPECT_EQ(read_text(download.path), body_);
    EXPECT_EQ(fs::status(download.path).permissions() & fs::perms::all, static_cast<fs::perms>(0600));
}

TEST_F(FileDownload, ABrokenConnectionKeepsWhatArrivedAndTheNextRequestAsksForTheRest)
{
    const FileDownloadRequest download = request("/breaks");
    const auto broken = url_session_download_file(download);
    ASSERT_TRUE(broken.error);
    EXPECT_EQ(broken.error->code, tavrel::platform::url_error_network_connection_lost)
        << broken.error->description;
    // How much reached the file before the break can vary, so the test takes the real size and
    // expects the second request to start at exactly that byte.
    const std::uintmax_t kept = fs::file_size(download.path);
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 50000u);
    const auto resumed = url_session_download_file(download);
    ASSERT_FALSE(resumed.error) << resumed.error->description;
    EXPECT_EQ(read_text(download.path), body_);
    ASSERT_EQ(ranges_.size(), 2u);
    EXPECT_EQ(ranges_[0], "");
    EXPECT_EQ(ranges_[1], "bytes=" + std::to_string(kept) + "-");
}

TEST_F(FileDownload, AServerThatIgnoresTheRangeMakesTheFileStartAgain)
{
    const FileDownloadRequest download = request("/whole");
    // Bytes that are not the body's: kept, they would show in the file.
    std::ofstream(download.path, std::ios::binary) << std::string(1000, '#');
    const auto result = url_session_download_file(download);
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(read_text(download.path), body_);
    // The restart uses the response already under way: no second request is made without the
    // range.
    ASSERT_EQ(ranges_.size(), 1u);
    EXPECT_EQ(ranges_[0], "bytes=1000-");
}

TEST_F(FileDownload, ABodyLongerThanAnnouncedIsRefused)
{
    FileDownloadRequest download = request("/archive");
    download.length = 1000;
    const auto result = url_session_download_file(download);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_data_length_exceeds_maximum);
    // The limit holds on disk too: no byte past the announced 1,000 is written.
    EXPECT_LE(fs::file_size(download.path), 1000u);
}

TEST_F(FileDownload, TheProgressCallbackCancels)
{
    FileDownloadRequest download = request("/archive");
    download.progress = [](std::uint64_t, std::uint64_t) { return false; };
    const auto result = url_session_download_file(download);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_cancelled);
}

TEST_F(FileDownload, ACancelWhileTheServerSendsNothingEndsTheDownload)
{
    FileDownloadRequest download = request("/held");
    std::atomic<bool> cancel{false};
    std::promise<void> half_received;
    std::once_flag half_once;
    download.progress = [&](std::uint64_t received, std::uint64_t total) {
        // Progress may be reported again with the same count while the transfer is idle, and
        // setting the promise twice would throw; hence the once flag.
        if (received == total / 2)
            std::call_once(half_once, [&] { half_received.set_value(); });
        return !cancel.load();
    };
    // The download blocks its thread, so it runs on another one while this thread waits and then
    // cancels.
    auto result = std::async(std::launch::async, [&] { return url_session_download_file(download); });
    std::future<void> sent = half_sent_.get_future();
    std::future<void> taken = half_received.get_future();
    // Both signals are needed: the server may have handed over its half while bytes are still on
    // the way to the client. The result is kept and asserted only after the download has ended and
    // the handler is released, since an early return would skip both steps.
    const bool held = sent.wait_for(std::chrono::minutes(1)) == std::future_status::ready &&
                      taken.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // From here on no byte arrives: only a check made while the transfer is idle sees the cancel
    // before the idle timeout ends the download as timed out.
    cancel = true;
    // The download has to end while the server is still holding. Releasing first would drop the
    // connection, and the error could then be a lost connection instead of the cancel.
    const auto ended = result.get();
    release_.set_value();
    ASSERT_TRUE(held) << "the server did not send the first half";
    ASSERT_TRUE(ended.error);
    EXPECT_EQ(ended.error->code, tavrel::platform::url_error_cancelled) << ended.error->description;
    EXPECT_EQ(fs::file_size(download.path), body_.size() / 2);
    EXPECT_EQ(ranges_.size(), 1u);
}

TEST_F(FileDownload, ARedirectIsFollowedWithTheSameRangeAndItsBodyIsNotKept)
{
    const FileDownloadRequest download = request("/moved");
    std::ofstream(download.path, std::ios::binary) << body_.substr(0, 1000);
    const auto result = url_session_download_file(download);
    ASSERT_FALSE(result.error) << result.error->description;
    EXPECT_EQ(read_text(download.path), body_);
    // The first entry comes from /moved and the second from /archive, so the range was carried
    // across the redirect.
    EXPECT_EQ(ranges_, (std::vector<std::string>{"bytes=1000-", "bytes=1000-"}));
}

TEST_F(FileDownload, RefusedAndEndlessRedirectsAreErrorsUnderTheSessionsRule)
{
    struct Case {
        std::string path;
        long code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"/to-ftp", tavrel::platform::url_error_unsupported_url, "unsupported URL (Protocol \"ftp\" not supported)"},
        // Every hop keeps to https or http on this machine, not only the first.
        {"/to-elsewhere", tavrel::platform::url_error_unsupported_url,
         "unsupported URL (a redirect to http elsewhere than this machine was refused: "
         "http://10.9.9.9:18431/archive)"},
        {"/loop", tavrel::platform::url_error_too_many_redirects,
         "too many HTTP redirects (Maximum (10) redirects followed)"},
    };
    for (const Case& c : cases) {
        FileDownloadRequest download = request(c.path);
        download.timeout_seconds = 5.0;
        const auto result = url_session_download_file(download);
        ASSERT_TRUE(result.error) << c.path;
        EXPECT_EQ(result.error->code, c.code) << c.path;
        EXPECT_EQ(result.error->description, c.description) << c.path;
        EXPECT_EQ(fs::file_size(tmp_.path() / "a.partial"), 0u) << c.path;
    }
    EXPECT_EQ(loop_requests_.load(), 11);
}

TEST_F(FileDownload, AFirstUrlOfPlainHttpElsewhereIsRefused)
{
    FileDownloadRequest download = request("/archive");
    download.url = "http://10.9.9.9:18431/archive";
    const auto result = url_session_download_file(download);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_unsupported_url);
    EXPECT_EQ(result.error->description,
              "unsupported URL (a download from http elsewhere than this machine was refused: "
              "http://10.9.9.9:18431/archive)");
}

TEST_F(FileDownload, AServerThatDripsBelowTheFloorRateIsGivenUp)
{
    // A floor of 4 KB a second over one-second windows: the drip's 1.3 KB a second, which never
    // stalls, ends within a few seconds instead of after minutes. The download runs on a
    // thread of its own, so that one that is never given up fails the test instead of holding it.
    FileDownloadRequest download = request("/drip");
    download.floor_bytes_per_second = 4096;
    download.floor_window_seconds = 1.0;
    auto running = std::async(std::launch::async, [&] { return url_session_download_file(download); });
    const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stopping_ = true;
    ASSERT_TRUE(ended) << "a download at 1.3 KB a second was not given up";
    const auto result = running.get();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_timed_out) << result.error->description;
    EXPECT_TRUE(result.error->description.starts_with("The request timed out. (Operation too slow. Less than 4096 "
                                                      "bytes/sec transferred the last 1 seconds)"))
        << result.error->description;
    EXPECT_LT(fs::file_size(download.path), body_.size());
}

TEST_F(FileDownload, ACompleteFileMakesNoRequestAndALongerOneStartsAgain)
{
    FileDownloadRequest download = request("/archive");
    std::ofstream(download.path, std::ios::binary) << body_;
    EXPECT_FALSE(url_session_download_file(download).error);
    EXPECT_TRUE(ranges_.empty());
    // Opening the stream truncates the file, so it now holds the body plus five bytes, more than
    // the announced length.
    std::ofstream(download.path, std::ios::binary) << body_ << "extra";
    EXPECT_FALSE(url_session_download_file(download).error);
    EXPECT_EQ(read_text(download.path), body_);
    // The only request comes from the second download, and it asks for no range because the
    // overlong file is discarded.
    EXPECT_EQ(ranges_, std::vector<std::string>{""});
}

TEST_F(FileDownload, ErrorStatusesAndOtherSchemesAreErrors)
{
    FileDownloadRequest download = request("/missing");
    // No route matches /missing, so httplib answers 404, which is reported as a missing file.
    auto result = url_session_download_file(download);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_file_does_not_exist);
    download.url = "file:///etc/passwd";
    result = url_session_download_file(download);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, tavrel::platform::url_error_unsupported_url);
}

}  // namespace
