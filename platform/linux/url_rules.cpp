// The URL session's URL rules (see url_rules.h). Strict on purpose: a string that is not plainly
// an http(s) URL never reaches the network in some reinterpreted form.
#include "platform/linux/url_rules.h"

#include <arpa/inet.h>

#include "platform/linux/url_errors.h"

namespace tavrel::platform::url_rules {
namespace {

// Plain ASCII ranges keep the answer independent of the locale, and accept negative char values,
// which std::isalpha does not.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A part of a parsed URL, or none when it has none.
std::optional<std::string> part(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    // A part that is absent and a failed lookup both come back as none.
    if (curl::api().url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    // Copied before the release, since libcurl allocated the text and its own free must take it
    // back.
    std::string value = text;
    curl::api().free(text);
    return value;
}

// Whether a host as libcurl gives it (an IPv6 address in brackets) names this machine.
bool is_loopback_host(std::string host)
{
    for (char& c : host)
        c = lower(c);
    // "localhost." is the same name in its fully qualified form; only one dot is dropped.
    if (host.ends_with('.'))
        host.pop_back();
    if (host == "localhost")
        return true;
    if (host.starts_with('[') && host.ends_with(']')) {
        // inet_pton takes the bare address, so "[::1]" becomes "::1".
        host = host.substr(1, host.size() - 2);
        in6_addr address{};
        return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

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
        scheme += lower(c);
    }
    return std::nullopt;
}

// The result holds either a handle or an error, never both, so callers test `error` before using
// `url`.
Parsed parse(const std::string& text, bool file_allowed)
{
    if (text.empty())
        return {nullptr, bad_url_error("empty URL")};
    const std::optional<std::string> scheme = url_scheme(text);
    if (!scheme)
        return {nullptr, unsupported_url_error("no scheme in the URL")};
    if (*scheme != "http" && *scheme != "https" && !(file_allowed && *scheme == "file"))
        return {nullptr, unsupported_url_error("Protocol \"" + *scheme + "\" not supported")};
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blanks. A NUL inside the string is caught here too; c_str() would otherwise cut the URL
    // short at it.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return {nullptr, bad_url_error("the URL holds a blank or a control character")};
    curl::UrlHandle url(curl::api().url());
    if (!url)
        return {nullptr, unknown_error("out of memory")};
    const CURLUcode code = curl::api().url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (code != CURLUE_OK)
        return {nullptr, bad_url_error(curl::api().url_strerror(code))};
    if (part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD))
        return {nullptr, bad_url_error("credentials in the URL are not supported")};
    return {std::move(url), std::nullopt};
}

bool secure_or_local(std::string_view text)
{
    const std::optional<std::string> scheme = url_scheme(text);
    // An empty optional differs from both literals, so text without a scheme is refused here as
    // well.
    if (scheme != "https" && scheme != "http")
        return false;
    // https is parsed too, so an https URL with credentials gives false.
    const Parsed parsed = parse(std::string(text), false);
    if (parsed.error)
        return false;
    if (scheme == "https")
        return true;
    const std::optional<std::string> host = part(parsed.url.get(), CURLUPART_HOST);
    return host && is_loopback_host(*host);
}

std::optional<UrlError> refused_redirect(std::string_view from, std::string_view target)
{
    const std::optional<std::string> scheme = url_scheme(target);
    // The target must be absolute: "/next" has no scheme and is refused with an empty protocol
    // name.
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return unsupported_url_error("Protocol \"" + scheme.value_or("") + "\" not supported");
    if (url_scheme(from) == "https" && *scheme == "http")
        return unsupported_url_error("a redirect from https to http was refused: " + std::string(target));
    // `secure_or_local` parses again but answers only yes or no; parsing here first keeps the
    // precise error.
    Parsed parsed = parse(std::string(target), false);
    if (parsed.error)
        return std::move(parsed.error);
    // Only http to another host can fail at this point, as https targets that parse pass.
    if (!secure_or_local(target))
        return unsupported_url_error("a redirect to http elsewhere than this machine was refused: " +
                                     std::string(target));
    return std::nullopt;
}

}  // namespace tavrel::platform::url_rules
