// The message catalogue: a table over all its rows (every language present, each with exactly
// the arguments of its English text), the access keys of every dialog's buttons, the filling
// of arguments, and the choice of the language from LC_ALL, LC_MESSAGES and LANG.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages/language.h"
#include "messages/messages.h"
#include "platform/utf8.h"

namespace {

using tavrel::messages::Language;
using tavrel::messages::Text;

// Walks the catalogue from row 0 up to Text::count, so a new row is checked without being named
// here, and then pins the helper functions with fixed examples. The raw text of a row comes from
// pattern(), while text_in() fills its places; the access key functions interpret the underscore
// in a button's label. The language is chosen in two steps: user_language() reduces the locale
// values to a code, and catalogue_language() maps that code to a column, with English for codes it
// lacks. A language missing from this table is skipped by the loops that use it.
const std::vector<std::pair<Language, const char*>> languages = {
    {Language::en, "en"}, {Language::de, "de"}, {Language::fr, "fr"}, {Language::es, "es"}};

// How often each argument {1}..{9} stands in a text.
std::map<char, int> arguments_of(std::string_view text)
{
    std::map<char, int> arguments;
    // The bound is written as an addition because size() is unsigned: size() - 2 would wrap round
    // for a text shorter than two bytes. For "{1} of {2}, {1}" the result is 2 for '1' and 1 for
    // '2'; "{0}" is not counted.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '{' && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}')
            ++arguments[text[i + 1]];
    }
    return arguments;
}

TEST(Catalogue, EveryRowHasEveryLanguageWithTheArgumentsOfItsEnglishText)
{
    // The loop relies on the rows being numbered from 0 without gaps, with count as the last
    // enumerator.
    for (int row = 0; row < static_cast<int>(Text::count); ++row) {
        const auto id = static_cast<Text>(row);
        const std::string_view english = tavrel::messages::pattern(id, Language::en);
        // Fatal, unlike the checks below, because every translation is measured against this text.
        // The others only record a failure, so one run lists all the faulty rows.
        ASSERT_FALSE(english.empty()) << "row " << row;
        for (const auto& [language, tag] : languages) {
            const std::string_view text = tavrel::messages::pattern(id, language);
            EXPECT_FALSE(text.empty()) << "row " << row << " " << tag;
            // Comparing the maps compares how often each argument occurs, not where. A translation
            // may put {2} before {1}, but it may not drop or repeat one.
            EXPECT_EQ(arguments_of(text), arguments_of(english)) << "row " << row << " " << tag << ": " << text;
            EXPECT_TRUE(tavrel::platform::is_valid_utf8(text)) << "row " << row << " " << tag;
            // A brace that is no argument would be shown as it is: a typo of one.
            std::string rest(text);
            // Cuts every well-formed place out of the copy, three bytes at a time. The inner loop
            // ends because each erase shortens the string until find() has no match. "{1} of {2"
            // is left as " of {2", whose brace then fails the check below.
            for (const auto& argument : arguments_of(text))
                for (std::size_t at; (at = rest.find(std::string{'{', argument.first, '}'})) != std::string::npos;)
                    rest.erase(at, 3);
            EXPECT_EQ(rest.find_first_of("{}"), std::string::npos) << "row " << row << " " << tag << ": " << text;
        }
    }
    // Text::count lies one past the last row, and asking for it must give an empty text.
    EXPECT_TRUE(tavrel::messages::pattern(Text::count, Language::en).empty());
}

TEST(Catalogue, TranslationsAreNotTheEnglishTextLeftInPlace)
{
    // Texts that read the same in a language on purpose.
    const std::set<std::pair<Text, Language>> same_on_purpose = {
        {Text::button_ok, Language::de}, {Text::button_ok, Language::fr}, {Text::notes_image, Language::fr},
        {Text::decimal_separator, Language::en}, {Text::terminal_question, Language::de},
        {Text::megabytes, Language::de}, {Text::megabytes, Language::es},
    };
    for (int row = 0; row < static_cast<int>(Text::count); ++row) {
        const auto id = static_cast<Text>(row);
        // This list is separate from the table at the top, so a new language has to be added here
        // as well. English is left out because it would be compared with itself.
        for (Language language : {Language::de, Language::fr, Language::es}) {
            // A listed pair is only excused from the check, not required to match, so giving it a
            // text of its own later does not fail the test.
            if (same_on_purpose.count({id, language}) != 0)
                continue;
            EXPECT_NE(tavrel::messages::pattern(id, language), tavrel::messages::pattern(id, Language::en))
                << "row " << row << " language " << static_cast<int>(language);
        }
    }
}

TEST(Catalogue, EveryDialogsButtonsHaveDistinctAccessKeysInEveryLanguage)
{
    // The button sets that the offers, the progress dialog and the one-button dialogs show.
    const std::vector<std::vector<Text>> dialogs = {
        {Text::button_skip, Text::button_later, Text::button_install},
        {Text::button_skip, Text::button_later, Text::button_install_at_quit, Text::button_install},
        {Text::button_later, Text::button_install},
        {Text::button_later, Text::button_install_at_quit, Text::button_install},
        {Text::button_quit, Text::button_install},
        {Text::button_cancel},
        {Text::button_ok},
    };
    for (const auto& [language, tag] : languages) {
        for (const std::vector<Text>& buttons : dialogs) {
            // The set starts empty for each dialog: two buttons may share a letter as long as they
            // never stand in the same dialog of the same language.
            std::set<char> keys;
            for (Text button : buttons) {
                const std::string label = tavrel::messages::text_in(language, button);
                const char key = tavrel::messages::access_key(label);
                EXPECT_NE(key, 0) << tag << " " << label << ": no access key";
                // insert() reports false in second when the key is already there, which is how a
                // clash between two buttons shows up.
                EXPECT_TRUE(keys.insert(key).second) << tag << " " << label << ": key " << key << " taken";
                EXPECT_EQ(tavrel::messages::without_access_mark(label).find('_'), std::string::npos) << label;
            }
        }
    }
}

TEST(Catalogue, AccessKeysAndLabelsWithoutTheirMark)
{
    // The key is expected in lower case, so "_Install" gives 'i', and 0 stands for no key. The
    // mark leaves the shown label even when it yields no key, as in "Trailing_".
    struct Case {
        const char* label;
        char key;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"_Install", 'i', "Install"},
        {"Install _when I quit", 'w', "Install when I quit"},
        {"Más _tarde", 't', "Más tarde"},
        {"Later", 0, "Later"},
        {"Trailing_", 0, "Trailing"},
        {"_über", 0, "über"},  // no ASCII letter after the mark: a terminal falls back
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::messages::access_key(c.label), c.key) << c.label;
        EXPECT_EQ(tavrel::messages::without_access_mark(c.label), c.shown) << c.label;
    }
}

TEST(Catalogue, ArgumentsFillTheirPlacesInEachLanguagesOrder)
{
    using tavrel::messages::text_in;
    EXPECT_EQ(text_in(Language::en, Text::offer_versions_available, {"Sample", "2.1 (8)", "2.1 (7)"}),
              "Sample 2.1 (8) is now available; you have 2.1 (7).");
    EXPECT_EQ(text_in(Language::de, Text::offer_versions_available, {"Sample", "2.1 (8)", "2.1 (7)"}),
              "Sample 2.1 (8) ist jetzt verfügbar; Sie haben 2.1 (7).");
    EXPECT_EQ(text_in(Language::fr, Text::terminal_question, {"Installer ou Plus tard", "I/p"}),
              "Installer ou Plus tard\u00a0? [I/p] ");
    EXPECT_EQ(text_in(Language::es, Text::terminal_question, {"Instalar o Salir", "I/s"}),
              "¿Instalar o Salir? [I/s] ");
    // An argument that holds a brace is data, not a place.
    EXPECT_EQ(text_in(Language::en, Text::update_title, {"{2} App"}), "Software Update: {2} App");
    // A missing argument is left empty, never read past the list.
    EXPECT_EQ(text_in(Language::en, Text::up_to_date_details, {"Sample"}),
              "Sample  is currently the newest version available.");
    // A Message holds the row and its arguments but no language, so the same object can be worded
    // in English and in German.
    const tavrel::messages::Message message{Text::reason_other_owner, {"/opt/Sample.app"}};
    EXPECT_EQ(tavrel::messages::english(message), "The application at /opt/Sample.app belongs to another user.");
    EXPECT_EQ(text_in(Language::de, message), "Die Anwendung unter /opt/Sample.app gehört einem anderen Benutzer.");
}

TEST(Language, TheUsersLanguageComesFromLcAllLcMessagesAndLang)
{
    // A null pointer stands for an unset variable. The two results are kept apart because the
    // user's language may be one the catalogue lacks: "fy_NL" gives "fy", but the English column.
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* language;
        Language column;
    };
    // LC_ALL comes before LC_MESSAGES, and that before LANG; the first value that is neither unset
    // nor empty decides alone. Its language part is cut off before the "_", "-" or "." and put in
    // lower case, so "DE_at" gives "de". C and POSIX count as English.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "de_DE.UTF-8", "de", Language::de},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr", Language::fr},
        {"es_ES@euro", "fr_FR", "de_DE", "es", Language::es},
        {"", "", "pt-BR", "pt", Language::en},  // empty is unset; a language the catalogue lacks
        {"", "de_AT", "fr_FR", "de", Language::de},
        {nullptr, nullptr, "C.UTF-8", "en", Language::en},
        {"C", "de_DE", "de_DE", "en", Language::en},  // LC_ALL=C wins, though others are set
        {"POSIX", nullptr, "de_DE", "en", Language::en},
        {nullptr, nullptr, nullptr, "en", Language::en},
        {nullptr, nullptr, "DE_at", "de", Language::de},
        {nullptr, nullptr, "es", "es", Language::es},
        {nullptr, nullptr, "en_GB.UTF-8", "en", Language::en},
        {nullptr, nullptr, "fy_NL", "fy", Language::en},
    };
    for (const Case& c : cases) {
        // The three values are passed in as arguments, so no row has to change the environment of
        // the test process.
        const std::string language = tavrel::messages::user_language(c.lc_all, c.lc_messages, c.lang);
        // The dash marks an unset variable, which keeps it distinct from an empty one in the
        // failure text.
        EXPECT_EQ(language, c.language) << (c.lc_all ? c.lc_all : "-") << " "
                                        << (c.lc_messages ? c.lc_messages : "-") << " "
                                        << (c.lang ? c.lang : "-");
        EXPECT_EQ(tavrel::messages::catalogue_language(language), c.column) << language;
    }
}

}  // namespace
