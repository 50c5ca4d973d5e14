// The choice of the release notes' language (see notes_language.h).
#include "update_format/notes_language.h"

#include <cstdlib>

namespace tavrel::update {
namespace {

// The primary tag of a locale name or language tag, lower case: "pt" for pt_BR.UTF-8 or pt-BR.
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

}  // namespace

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

const std::string& notes_in_language(const AppcastItem& item, std::string_view language)
{
    for (const auto& [tag, notes] : item.localized_notes) {
        if (primary_tag(tag) == language)
            return notes;
    }
    return item.release_notes;
}

}  // namespace tavrel::update
