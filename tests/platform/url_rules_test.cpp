// The URL session's URL rules: which strings are URLs it fetches, which URLs are https or http to
// this machine, and which redirects are refused, each judged as libcurl parses the URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/curl_library.h"
#include "platform/linux/url_rules.h"

namespace {

using namespace tavrel::platform;

class UrlRules : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(curl::load()) << curl::load_error().description; }
};

TEST_F(UrlRules, StringsThatAreNoUrlToFetch)
{
    struct Case {
        std::string text;
        bool file_allowed;
        long code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"", true, -1000, "bad URL (empty URL)"},
        {"http://", true, -1000, "bad URL (No host part in the URL)"},
        {"http://exa mple.com/", true, -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://example.com/a\r\nX-Injected:1", true, -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://example.com/\x7f", true, -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://[::1/", true, -1000, "bad URL (Bad IPv6 address)"},
        {"http://user:secret@example.com/", true, -1000, "bad URL (credentials in the URL are not supported)"},
        {"https://user@example.com/", true, -1000, "bad URL (credentials in the URL are not supported)"},
        {"http://example.com:65536/", true, -1000, "bad URL (Port number was not a decimal number between 0 and 65535)"},
        {"garbage", true, -1002, "unsupported URL (no scheme in the URL)"},
        {"ftp://127.0.0.1/file", true, -1002, "unsupported URL (Protocol \"ftp\" not supported)"},
        {"file:///etc/hostname", false, -1002, "unsupported URL (Protocol \"file\" not supported)"},
    };
    for (const Case& c : cases) {
        const url_rules::Parsed parsed = url_rules::parse(c.text, c.file_allowed);
        ASSERT_TRUE(parsed.error) << c.text;
        EXPECT_EQ(parsed.error->code, c.code) << c.text;
        EXPECT_EQ(parsed.error->description, c.description) << c.text;
    }
    for (const char* text : {"http://example.com/feed/appcast.xml", "HTTPS://Updates.Example.COM:8443/a?b=c#top",
                             "http://[::1]:8080/x"})
        EXPECT_FALSE(url_rules::parse(text, false).error) << text;
    EXPECT_FALSE(url_rules::parse("file:///etc/hostname", true).error);
}

TEST_F(UrlRules, HttpsOrHttpToThisMachine)
{
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://updates.example.org/a.tar.gz", true},
        {"HTTPS://example.org", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://127.200.3.4/a", true},
        {"http://[::1]:8080/a", true},
        {"http://localhost/a", true},
        {"http://LocalHost./a", true},
        {"http://10.9.9.9:18431/a", false},
        {"http://128.0.0.1/a", false},
        {"http://localhost.example.org/a", false},
        {"http://[::2]/a", false},
        {"http://127.0.0.1@10.9.9.9/a", false},
        {"ftp://127.0.0.1/a", false},
        {"file:///etc/hostname", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(url_rules::secure_or_local(c.url), c.allowed) << c.url;
}

TEST_F(UrlRules, RedirectsThatAreRefused)
{
    EXPECT_FALSE(url_rules::refused_redirect("https://example.com/appcast.xml", "https://other.example/x"));
    EXPECT_FALSE(url_rules::refused_redirect("http://127.0.0.1:5/appcast.xml", "https://other.example/x"));
    EXPECT_FALSE(url_rules::refused_redirect("http://127.0.0.1:5/appcast.xml", "http://localhost:6/x"));
    struct Case {
        std::string from;
        std::string target;
        long code;
        std::string description;
    };
    for (const Case& c : std::vector<Case>{
             {"https://example.com/a", "http://example.com/x", -1002,
              "unsupported URL (a redirect from https to http was refused: http://example.com/x)"},
             {"https://example.com/a", "HTTP://127.0.0.1/x", -1002,
              "unsupported URL (a redirect from https to http was refused: HTTP://127.0.0.1/x)"},
             {"http://127.0.0.1:5/a", "http://10.9.9.9:18431/x", -1002,
              "unsupported URL (a redirect to http elsewhere than this machine was refused: http://10.9.9.9:18431/x)"},
             {"http://127.0.0.1:5/a", "file:///etc/passwd", -1002, "unsupported URL (Protocol \"file\" not supported)"},
             {"https://example.com/a", "ftp://example.com/x", -1002, "unsupported URL (Protocol \"ftp\" not supported)"},
             {"https://example.com/a", "https://user:pw@example.com/x", -1000,
              "bad URL (credentials in the URL are not supported)"},
         }) {
        const auto refused = url_rules::refused_redirect(c.from, c.target);
        ASSERT_TRUE(refused) << c.target;
        EXPECT_EQ(refused->code, c.code) << c.target;
        EXPECT_EQ(refused->description, c.description) << c.target;
    }
}

}  // namespace
