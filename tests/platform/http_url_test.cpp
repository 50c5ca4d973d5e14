// The URL session's URL rules: which strings are http(s) URLs and what a connection makes of
// them, how a redirect's Location resolves, and which redirects are refused.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/linux/http_url.h"

namespace {

using tavrel::platform::UrlError;
using tavrel::platform::http::parse_http_url;
using tavrel::platform::http::refused_redirect;
using tavrel::platform::http::resolve_reference;
using tavrel::platform::http::Url;

Url parsed(const std::string& text)
{
    auto result = parse_http_url(text);
    if (auto* error = std::get_if<UrlError>(&result)) {
        ADD_FAILURE() << text << ": " << error->description;
        return {};
    }
    return std::get<Url>(result);
}

TEST(HttpUrl, WhatAConnectionNeeds)
{
    struct Case {
        std::string text;
        bool secure;
        std::string host;
        bool address;
        unsigned port;
        std::string target;
        std::string host_header;
    };
    const std::vector<Case> cases = {
        {"http://example.com/feed/appcast.xml", false, "example.com", false, 80, "/feed/appcast.xml", "example.com"},
        {"HTTPS://Updates.Example.COM:8443/a?b=c#top", true, "updates.example.com", false, 8443, "/a?b=c", "updates.example.com:8443"},
        {"https://example.com:443", true, "example.com", false, 443, "/", "example.com"},
        {"http://127.0.0.1:/x", false, "127.0.0.1", true, 80, "/x", "127.0.0.1"},
        {"http://[::1]:8080/x", false, "::1", true, 8080, "/x", "[::1]:8080"},
        {"http://host_name.local?q", false, "host_name.local", false, 80, "/?q", "host_name.local"},
        {"http://example.com/caf\xc3\xa9", false, "example.com", false, 80, "/caf%C3%A9", "example.com"},
    };
    for (const Case& c : cases) {
        const Url url = parsed(c.text);
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.host_is_address, c.address) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.target, c.target) << c.text;
        EXPECT_EQ(host_header(url), c.host_header) << c.text;
    }
}

TEST(HttpUrl, StringsThatAreNoHttpUrl)
{
    struct Case {
        std::string text;
        long code;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"", -1000, "bad URL (empty URL)"},
        {"http://", -1000, "bad URL (No host part in the URL)"},
        {"http:example.com/", -1000, "bad URL (Unsupported number of slashes following scheme)"},
        {"http:///path", -1000, "bad URL (Unsupported number of slashes following scheme)"},
        {"http://exa mple.com/", -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://example.com/a\nHost: evil", -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://example.com/a\r\nX-Injected:1", -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://example.com/\x7f", -1000, "bad URL (the URL holds a blank or a control character)"},
        {"http://[::1/", -1000, "bad URL (Bad IPv6 address)"},
        {"http://[::1]x/", -1000, "bad URL (Bad IPv6 address)"},
        {"http://[not-a-host]/", -1000, "bad URL (Bad IPv6 address)"},
        {"http://caf\xc3\xa9.example/", -1000, "bad URL (Bad hostname)"},
        {"http://user:secret@example.com/", -1000, "bad URL (credentials in the URL are not supported)"},
        {"http://example.com:0/", -1000, "bad URL (Port number was not a decimal number between 1 and 65535)"},
        {"http://example.com:65536/", -1000, "bad URL (Port number was not a decimal number between 1 and 65535)"},
        {"http://example.com:99999999999999999999/", -1000, "bad URL (Port number was not a decimal number between 1 and 65535)"},
        {"http://example.com:8x/", -1000, "bad URL (Port number was not a decimal number between 1 and 65535)"},
        {"garbage", -1002, "unsupported URL (no scheme in the URL)"},
        {"ftp://127.0.0.1/file", -1002, "unsupported URL (Protocol \"ftp\" not supported)"},
        {"file:///etc/hostname", -1002, "unsupported URL (Protocol \"file\" not supported)"},
    };
    for (const Case& c : cases) {
        auto result = parse_http_url(c.text);
        const auto* error = std::get_if<UrlError>(&result);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->code, c.code) << c.text;
        EXPECT_EQ(error->description, c.description) << c.text;
    }
}

TEST(HttpUrl, RedirectLocations)
{
    const Url base = parsed("https://example.com:8443/feed/dir/appcast.xml?x=1");
    struct Case {
        std::string location;
        std::string resolved;
    };
    const std::vector<Case> cases = {
        {"https://other.example/a", "https://other.example/a"},
        {"//cdn.example/b", "https://cdn.example/b"},
        {"/root", "https://example.com:8443/root"},
        {"next.xml", "https://example.com:8443/feed/dir/next.xml"},
        {"../up.xml?y=2", "https://example.com:8443/feed/up.xml?y=2"},
        {"./same/", "https://example.com:8443/feed/dir/same/"},
        {"../../../../top", "https://example.com:8443/top"},
        {"?z=3", "https://example.com:8443/feed/dir/appcast.xml?z=3"},
        {"", "https://example.com:8443/feed/dir/appcast.xml?x=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_reference(base, c.location), c.resolved) << c.location;
}

TEST(HttpUrl, RedirectsThatAreRefused)
{
    const Url secure = parsed("https://example.com/appcast.xml");
    const Url plain = parsed("http://example.com/appcast.xml");
    EXPECT_FALSE(refused_redirect(secure, "https://other.example/x"));
    EXPECT_FALSE(refused_redirect(plain, "https://other.example/x"));
    EXPECT_FALSE(refused_redirect(plain, "http://other.example/x"));
    struct Case {
        const Url* from;
        std::string target;
        std::string description;
    };
    for (const Case& c : std::vector<Case>{
             {&secure, "http://example.com/x",
              "unsupported URL (a redirect from https to http was refused: http://example.com/x)"},
             {&secure, "HTTP://example.com/x",
              "unsupported URL (a redirect from https to http was refused: HTTP://example.com/x)"},
             {&plain, "file:///etc/passwd", "unsupported URL (Protocol \"file\" not supported)"},
             {&secure, "ftp://example.com/x", "unsupported URL (Protocol \"ftp\" not supported)"},
         }) {
        const auto refused = refused_redirect(*c.from, c.target);
        ASSERT_TRUE(refused) << c.target;
        EXPECT_EQ(refused->code, -1002) << c.target;
        EXPECT_EQ(refused->description, c.description) << c.target;
    }
}

}  // namespace
