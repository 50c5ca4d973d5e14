// The choice of the user's language (see language.h).
#include "messages/language.h"

#include <cstdlib>

namespace tavrel::messages {

std::string primary_tag(std::string_view name)
{
    std::string tag;
    for (char c : name) {
        if (c == '_' || c == '-' || c == '.' || c == '@')
            break;
        tag += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return tag;
}

std::string user_language(const char* lc_all, const char* lc_messages, const char* lang)
{
    for (const char* value : {lc_all, lc_messages, lang}) {
        if (value == nullptr || value[0] == '\0')
            continue;
        const std::string tag = primary_tag(value);
        return tag.empty() || tag == "c" || tag == "posix" ? "en" : tag;
    }
    return "en";
}

std::string user_language()
{
    return user_language(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

Language catalogue_language(std::string_view tag)
{
    if (tag == "de")
        return Language::de;
    if (tag == "fr")
        return Language::fr;
    if (tag == "es")
        return Language::es;
    return Language::en;
}

Language shown_language()
{
    // Thread-safe once: texts may first be shown on any thread (an alert, a terminal line).
    static const Language language = catalogue_language(user_language());
    return language;
}

}  // namespace tavrel::messages
