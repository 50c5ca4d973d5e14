// The URL session's URL rules (see http_url.h). Strict on purpose: a string that is not plainly
// an http(s) URL never reaches the network in some reinterpreted form.
#include "platform/linux/http_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/linux/url_errors.h"

namespace tavrel::platform::http {
namespace {

// Splits http(s) URL text into a Url, writes a Url back as text, and works out where a redirect
// leads. parse_http_url takes the text apart from left to right, scheme, authority, port and
// target, and returns an error at the first part that does not fit. For a redirect,
// resolve_reference first makes the Location absolute; refused_redirect then judges the scheme of
// that absolute text, and parse_http_url can read it like any other URL. The functions share no
// state.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_address(int family, const std::string& text)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two families asked for.
    unsigned char buffer[16];
    return inet_pton(family, text.c_str(), buffer) == 1;
}

// The path without "." and ".." segments, as a base and a relative reference merge into.
std::string without_dot_segments(std::string_view path)
{
    // Views into `path`, joined into a new string before the function returns.
    std::vector<std::string_view> segments;
    // Noted before the split, which loses it: "/a/b/.." names the directory "/a/", not "/a".
    const bool trailing_slash = path.ends_with("/") || path.ends_with("/.") || path.ends_with("/..");
    std::size_t start = 1;  // past the leading "/"
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        // A ".." at the root has nothing to remove, so "/../a" becomes "/a" and cannot climb above
        // the root.
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != "." && !segment.empty()) {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result;
    for (std::string_view segment : segments) {
        result += '/';
        result += segment;
    }
    if (result.empty() || (trailing_slash && !segments.empty()))
        result += '/';
    return result;
}

std::string scheme_and_authority(const Url& url)
{
    return std::string(url.secure ? "https://" : "http://") + host_header(url);
}

}  // namespace

// The scheme ends at the first colon, and a character no scheme may hold ends the search.
// "page?x=a:b" therefore has none, while "localhost:8080" has the scheme "localhost", which
// parse_http_url then refuses as unsupported.
std::optional<std::string> url_scheme(std::string_view text)
{
    if (text.empty() || !is_alpha(text.front()))
        return std::nullopt;
    std::string scheme;
    for (char c : text) {
        if (c == ':')
            return scheme;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return std::nullopt;
}

std::variant<Url, UrlError> parse_http_url(std::string_view text)
{
    if (text.empty())
        return bad_url_error("empty URL");
    const std::optional<std::string> scheme = url_scheme(text);
    if (!scheme)
        return unsupported_url_error("no scheme in the URL");
    if (*scheme != "http" && *scheme != "https")
        return unsupported_url_error("Protocol \"" + *scheme + "\" not supported");
    // Checked over the whole text before it is split: a line break in the target would otherwise
    // end the request line early. The cast keeps bytes from 0x80 up from counting as negative and
    // so as controls.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return bad_url_error("the URL holds a blank or a control character");
    Url url;
    url.secure = *scheme == "https";
    std::string_view rest = text.substr(scheme->size() + 1);
    if (!rest.starts_with("//") || rest.starts_with("///"))
        return bad_url_error("Unsupported number of slashes following scheme");
    rest.remove_prefix(2);
    // The authority runs to the first "/", "?" or "#", or to the end of the text when there is
    // none.
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    if (authority.find('@') != std::string_view::npos)
        return bad_url_error("credentials in the URL are not supported");

    std::string_view port_text;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8080" gives the
    // host "::1" and the port text "8080".
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return bad_url_error("Bad IPv6 address");
        url.host = std::string(authority.substr(1, close - 1));
        if (!is_address(AF_INET6, url.host))
            return bad_url_error("Bad IPv6 address");
        url.host_is_address = true;
        authority.remove_prefix(close + 1);
        if (!authority.empty() && !authority.starts_with(":"))
            return bad_url_error("Bad IPv6 address");
        // Skips the colon; the minimum keeps substr in range when nothing follows the bracket.
        port_text = authority.substr(std::min<std::size_t>(1, authority.size()));
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an
        // empty host.
        const std::size_t colon = authority.find(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos)
            port_text = authority.substr(colon + 1);
        if (url.host.empty())
            return bad_url_error("No host part in the URL");
        for (char& c : url.host) {
            if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_')
                return bad_url_error("Bad hostname");
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        url.host_is_address = is_address(AF_INET, url.host);
    }
    url.port = url.secure ? 443 : 80;
    if (!port_text.empty()) {
        unsigned port = 0;
        for (char c : port_text) {
            // Testing before the next digit is added keeps `port` at 655359 or less, so it cannot
            // overflow however long the text is. A five-digit excess such as 65536 is caught after
            // the loop.
            if (!is_digit(c) || port > 65535)
                return bad_url_error("Port number was not a decimal number between 1 and 65535");
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port == 0 || port > 65535)
            return bad_url_error("Port number was not a decimal number between 1 and 65535");
        url.port = port;
    }

    rest = rest.substr(0, rest.find('#'));
    if (!rest.starts_with("/"))
        url.target = "/";
    // Bytes outside ASCII travel percent-encoded, as a URL's path must.
    for (char c : rest) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Room for "%", two hexadecimal digits and the terminating null; the bytes C3 A9
            // become "%C3%A9".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            url.target += escaped;
        } else {
            url.target += c;
        }
    }
    return url;
}

std::string host_header(const Url& url)
{
    // Only an IPv6 host can hold a colon, since parse_http_url refuses one in a name.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.secure ? 443u : 80u))
        host += ":" + std::to_string(url.port);
    return host;
}

std::string url_text(const Url& url) { return scheme_and_authority(url) + url.target; }

std::string resolve_reference(const Url& base, std::string_view location)
{
    // Returned as it is, whatever the scheme; refused_redirect decides whether it may be followed.
    if (url_scheme(location))
        return std::string(location);
    if (location.starts_with("//"))
        return std::string(base.secure ? "https:" : "http:") + std::string(location);
    const std::string_view base_target = base.target;
    const std::string_view base_path = base_target.substr(0, base_target.find('?'));
    if (location.empty() || location.starts_with("#"))
        return url_text(base);
    if (location.starts_with("?"))
        return scheme_and_authority(base) + std::string(base_path) + std::string(location);
    // The query is set aside so that dots and slashes in it are not taken for path segments.
    const std::size_t query = location.find('?');
    const std::string_view path = location.substr(0, query);
    const std::string_view rest = query == std::string_view::npos ? "" : location.substr(query);
    const std::string merged = path.starts_with("/")
                                   ? std::string(path)
                                   : std::string(base_path.substr(0, base_path.rfind('/') + 1)) +
                                         std::string(path);
    return scheme_and_authority(base) + without_dot_segments(merged) + std::string(rest);
}

// `target` must already be absolute: a relative one has no scheme and is refused.
std::optional<UrlError> refused_redirect(const Url& from, std::string_view target)
{
    const std::optional<std::string> scheme = url_scheme(target);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return unsupported_url_error("Protocol \"" + scheme.value_or("") + "\" not supported");
    if (from.secure && *scheme == "http")
        return unsupported_url_error("a redirect from https to http was refused: " +
                                     std::string(target));
    return std::nullopt;
}

}  // namespace tavrel::platform::http
