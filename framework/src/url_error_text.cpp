// The URL session's errors in the user's language (see url_error_text.h).
#include "framework/src/url_error_text.h"

#include <utility>

#include "messages/messages.h"

namespace tavrel::update {

// Swaps the English text at the front of a session error for the catalogue's text in the asked
// language. It walks a table that pairs error codes with catalogue texts, and a row applies only
// when both the code and the beginning of the description match.
std::string url_error_as_shown(const platform::UrlError& error, messages::Language language)
{
    using messages::Text;
    const std::pair<long, Text> known[] = {
        {platform::url_error_timed_out, Text::url_timed_out},
        {platform::url_error_cannot_find_host, Text::url_cannot_find_host},
        {platform::url_error_cannot_connect_to_host, Text::url_cannot_connect},
        {platform::url_error_network_connection_lost, Text::url_connection_lost},
        {platform::url_error_secure_connection_failed, Text::url_secure_connection_failed},
        {platform::url_error_file_does_not_exist, Text::url_not_found},
        {platform::url_error_unknown, Text::url_unknown_error},
        {platform::url_error_bad_url, Text::url_bad_url},
        {platform::url_error_unsupported_url, Text::url_unsupported_url},
        {platform::url_error_too_many_redirects, Text::url_too_many_redirects},
        {platform::url_error_data_length_exceeds_maximum, Text::url_exceeds_maximum_size},
    };
    for (const auto& [code, text] : known) {
        const std::string english = messages::text_in(messages::Language::en, text);
        // The cut is made at the length of the English text, not of its translation, so a detail
        // such as " (host)" follows the translated text complete, with its leading blank.
        if (error.code == code && error.description.starts_with(english))
            return messages::text_in(language, text) + error.description.substr(english.size());
    }
    // Also reached for a code in the table whose description begins differently, so that no
    // wording is lost.
    return error.description;
}

}  // namespace tavrel::update
