// The language a user reads: chosen from LC_ALL, LC_MESSAGES and LANG as the C library would
// choose its messages' language, without setlocale, so that the launcher never changes the
// locale of the process the JVM runs in. The release notes of an offer and the catalogue's
// texts both follow this one choice.
#pragma once

#include <string>
#include <string_view>

namespace tavrel::messages {

// The languages of the catalogue, in the order of its columns.
enum class Language : unsigned char { en, de, fr, es };
inline constexpr int language_count = 4;

// The primary tag of a locale name or language tag, lower case: "pt" for pt_BR.UTF-8 or pt-BR.
std::string primary_tag(std::string_view name);

// The user's language as a lower-case primary tag ("de" for de_DE.UTF-8): the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty; "en" for C, POSIX or none.
std::string user_language(const char* lc_all, const char* lc_messages, const char* lang);
// The same from the process's environment.
std::string user_language();

// The catalogue's column for a primary tag: English for a language it does not hold.
Language catalogue_language(std::string_view tag);

// The language of every shown text: the user's, read from the environment at the first text
// shown and kept for the life of the process (a normal start shows none and reads nothing).
Language shown_language();

}  // namespace tavrel::messages
