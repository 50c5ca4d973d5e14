// The choice of the release notes' language (see notes_language.h).
#include "update_format/notes_language.h"

#include "messages/language.h"

namespace tavrel::update {

const std::string& notes_in_language(const AppcastItem& item, std::string_view language)
{
    for (const auto& [tag, notes] : item.localized_notes) {
        if (messages::primary_tag(tag) == language)
            return notes;
    }
    return item.release_notes;
}

}  // namespace tavrel::update
