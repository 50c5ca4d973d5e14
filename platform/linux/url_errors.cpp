// The URL session's error codes and texts (see url_errors.h).
#include "platform/linux/url_errors.h"

#include "messages/messages.h"

namespace tavrel::platform {
namespace {

// The texts that a check's failure shows are the catalogue's rows; errors and logs carry them
// in English, and the update framework shows them in the user's language.
std::string english(messages::Text text)
{
    return messages::text_in(messages::Language::en, text);
}

}  // namespace

// A null `domain` falls back to `url_error_domain`, and the text holds only the domain and code.
// For domain "Example" and code 5 it ends in "(Example error 5.)".
UrlError make_url_error(long code, const char* domain)
{
    // The null test has to come first, because a std::string cannot be built from a null pointer.
    const std::string name = domain ? domain : url_error_domain;
    return UrlError{name, code,
                    "The operation couldn't be completed. (" + name + " error " + std::to_string(code) + ".)"};
}


// The other builders below all end here, so the domain and the layout of the text are decided in
// one place.
UrlError url_error(long code, const std::string& text, const std::string& detail)
{
    std::string description = text;
    // Text "timed out" with detail "timed out" stays as it is; with detail "after 5 s" it becomes
    // "timed out (after 5 s)".
    if (!detail.empty() && detail != text)
        description += " (" + detail + ")";
    return UrlError{url_error_domain, code, description};
}

UrlError unknown_error(const std::string& detail)
{
    return url_error(url_error_unknown, english(messages::Text::url_unknown_error), detail);
}

UrlError bad_url_error(const std::string& detail)
{
    // Covers a malformed URL as well as one refused for what it holds, such as credentials; only
    // the detail tells these apart.
    return url_error(url_error_bad_url, english(messages::Text::url_bad_url), detail);
}

UrlError unsupported_url_error(const std::string& detail)
{
    // Refused redirects carry this code too, not just unknown schemes.
    return url_error(url_error_unsupported_url, english(messages::Text::url_unsupported_url), detail);
}

UrlError timed_out_error(const std::string& detail)
{
    return url_error(url_error_timed_out, english(messages::Text::url_timed_out), detail);
}

UrlError cannot_find_host_error(const std::string& detail)
{
    // A proxy name that does not resolve is reported here as well, so the host meant need not be
    // the URL's own.
    return url_error(url_error_cannot_find_host, english(messages::Text::url_cannot_find_host), detail);
}

UrlError cannot_connect_error(const std::string& detail)
{
    return url_error(url_error_cannot_connect_to_host, english(messages::Text::url_cannot_connect), detail);
}

UrlError connection_lost_error(const std::string& detail)
{
    return url_error(url_error_network_connection_lost, english(messages::Text::url_connection_lost), detail);
}

UrlError too_many_redirects_error(const std::string& detail)
{
    return url_error(url_error_too_many_redirects, english(messages::Text::url_too_many_redirects), detail);
}

UrlError secure_connection_error(const std::string& detail)
{
    return url_error(url_error_secure_connection_failed,
                     english(messages::Text::url_secure_connection_failed), detail);
}

UrlError file_does_not_exist_error(const std::string& detail)
{
    return url_error(url_error_file_does_not_exist, english(messages::Text::url_not_found), detail);
}

UrlError too_large_error(std::size_t max_body_bytes)
{
    // The detail names the limit, not the body's real size: a limit of 1024 gives "more than 1024
    // bytes".
    return url_error(url_error_data_length_exceeds_maximum, english(messages::Text::url_exceeds_maximum_size),
                     "more than " + std::to_string(max_body_bytes) + " bytes");
}

}  // namespace tavrel::platform
