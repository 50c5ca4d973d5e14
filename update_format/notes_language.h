// The language of the publisher's release notes: a feed item may carry its notes in several
// languages (xml:lang on <tavrel:releaseNotes> or <description>, as feeds do), and the offer
// shows those of the user's language, chosen from LC_ALL, LC_MESSAGES and LANG.
#pragma once

#include <string>
#include <string_view>

#include "update_format/appcast.h"

namespace tavrel::update {

// The user's language as a lower-case primary tag ("de" for de_DE.UTF-8): the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "en" for C, POSIX or none.
std::string user_language(const char* lc_all, const char* lc_messages, const char* lang);
// The same from the process's environment.
std::string user_language();

// The item's notes in `language`: those whose xml:lang has that primary tag, else the notes
// without a language, else the first given.
const std::string& notes_in_language(const AppcastItem& item, std::string_view language);

}  // namespace tavrel::update
