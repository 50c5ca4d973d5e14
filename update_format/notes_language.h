// The language of the publisher's release notes: a feed item may carry its notes in several
// languages (xml:lang on <tavrel:releaseNotes> or <description>, as feeds do), and the offer
// shows those of the user's language (messages/language.h chooses it).
#pragma once

#include <string>
#include <string_view>

#include "update_format/appcast.h"

namespace tavrel::update {

// The item's notes in `language` (a primary tag): those whose xml:lang has that primary tag,
// else the notes without a language, else the first given.
const std::string& notes_in_language(const AppcastItem& item, std::string_view language);

}  // namespace tavrel::update
