// The item's notes in the user's language when the feed carries several (xml:lang), as the
// feed's parse reads them. The language's choice is tested with the message catalogue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update_format/appcast.h"
#include "update_format/notes_language.h"

namespace {

using tavrel::update::notes_in_language;

TEST(NotesLanguage, TheNotesOfTheUsersLanguageElseThoseWithoutALanguage)
{
    const auto parsed = tavrel::update::parse_appcast(
        "<rss xmlns:t=\"https://quenmar.dev/tavrel/appcast\"><channel>"
        "<item><t:version>3</t:version><description>ignored: the item has notes</description>"
        "<t:releaseNotes xml:lang=\"de\">Schneller.</t:releaseNotes>"
        "<t:releaseNotes>Faster.</t:releaseNotes>"
        "<t:releaseNotes xml:lang=\"fr-FR\">Plus rapide.</t:releaseNotes></item>"
        "<item><t:version>2</t:version><description xml:lang=\"es\">Arreglos.</description>"
        "<description xml:lang=\"de\">Korrekturen.</description></item>"
        "<item><t:version>1</t:version><description>Fixes.</description>"
        "<description xml:lang=\"es\">ignored: the item has notes</description>"
        "<t:releaseNotes xml:lang=\"de\">Korrekturen.</t:releaseNotes></item>"
        "</channel></rss>");
    ASSERT_TRUE(parsed.appcast) << parsed.error;
    const auto& both = parsed.appcast->items[0];
    EXPECT_EQ(both.release_notes, "Faster.");
    EXPECT_EQ(notes_in_language(both, "de"), "Schneller.");
    EXPECT_EQ(notes_in_language(both, "fr"), "Plus rapide.");
    EXPECT_EQ(notes_in_language(both, "es"), "Faster.");
    EXPECT_EQ(notes_in_language(both, "en"), "Faster.");
    // Only languages given: the first stands for every other language.
    const auto& only = parsed.appcast->items[1];
    EXPECT_EQ(only.release_notes, "Arreglos.");
    EXPECT_EQ(notes_in_language(only, "de"), "Korrekturen.");
    EXPECT_EQ(notes_in_language(only, "en"), "Arreglos.");
    // Notes elements in other languages only: the description is the notes without a language.
    const auto& described = parsed.appcast->items[2];
    EXPECT_EQ(described.release_notes, "Fixes.");
    EXPECT_EQ(notes_in_language(described, "de"), "Korrekturen.");
    EXPECT_EQ(notes_in_language(described, "en"), "Fixes.");
    EXPECT_EQ(notes_in_language(described, "es"), "Fixes.");
}

}  // namespace
