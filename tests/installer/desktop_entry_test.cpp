// The desktop entry that installers write: the installed launcher's path quoted for Exec through
// both layers of escaping, the icon, the terminal flag and the window class, and values an entry
// cannot carry.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/installer/desktop_entry.h"

namespace {

// Compares whole entries with literal texts, so the order of the keys, the blank before %F and the
// final line break are all pinned. A DesktopEntry is filled by position: name, launcher path,
// optional icon, terminal flag, optional window class. A value that cannot be carried comes back
// as a std::runtime_error whose text names the field.
TEST(DesktopEntry, PlainBundle)
{
    EXPECT_EQ(tavrel::desktop_entry_text({"My App", "/opt/my-app/My App.app/Contents/MacOS/my-app",
                                          "org.example.myapp", false, "org-example-Main"}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=My App\n"
              "Exec=\"/opt/my-app/My App.app/Contents/MacOS/my-app\" %F\n"
              "Icon=org.example.myapp\nTerminal=false\nStartupWMClass=org-example-Main\n");
}

TEST(DesktopEntry, ExecQuotesWhatTheCommandLineAndTheValueReserve)
{
    // The path is escaped twice: quoting for Exec puts a backslash before each quote, dollar sign,
    // backtick and backslash, then the value's own escaping doubles every backslash. One quote
    // thus gains two backslashes, and one backslash becomes four. The percent sign is doubled
    // because a single one starts a field code such as %F. The name passes only the second layer,
    // so its backslash becomes two. Each std::nullopt drops its whole line.
    EXPECT_EQ(tavrel::desktop_entry_text({"Tool \\ One", "/home/a\"b/$c`d\\e 100%/Contents/MacOS/tool",
                                          std::nullopt, true, std::nullopt}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Tool \\\\ One\n"
              "Exec=\"/home/a\\\\\"b/\\\\$c\\\\`d\\\\\\\\e 100%%/Contents/MacOS/tool\" %F\n"
              "Terminal=true\n");
}

TEST(DesktopEntry, NamesOutsideAsciiStandAsTheyAre)
{
    EXPECT_EQ(tavrel::desktop_entry_text({"Café", "/home/zoë/Café.app/Contents/MacOS/cafe",
                                          std::nullopt, false, std::nullopt}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Café\n"
              "Exec=\"/home/zoë/Café.app/Contents/MacOS/cafe\" %F\nTerminal=false\n");
}

TEST(DesktopEntry, RefusesWhatAnEntryCannotCarry)
{
    // Each row spoils one field, so the message proves which check fired. The byte 0x85 stands
    // alone here and is malformed UTF-8, unlike the pair 0xC2 0x85 in the next test.
    const struct {
        tavrel::DesktopEntry entry;
        const char* error;
    } cases[] = {
        {{"Two\nLines", "/opt/x", std::nullopt, false, std::nullopt},
         "the name holds a control character or is not UTF-8, which a desktop entry cannot carry"},
        {{"App", "/home/\xff/x", std::nullopt, false, std::nullopt},
         "the bundle's path holds a control character or is not UTF-8, which a desktop entry cannot carry"},
        {{"App", "/opt/x", "icon\rname", false, std::nullopt},
         "the icon's name holds a control character or is not UTF-8, which a desktop entry cannot carry"},
        {{"App", "/opt/x", std::nullopt, false, "class\x85"},
         "the window class holds a control character or is not UTF-8, which a desktop entry cannot carry"},
    };
    for (const auto& c : cases) {
        try {
            tavrel::desktop_entry_text(c.entry);
            ADD_FAILURE() << "accepted " << c.entry.name;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(DesktopEntry, PrintableUtf8)
{
    // Empty text counts as printable, so this check alone does not refuse an empty value.
    const struct {
        const char* text;
        bool printable;
    } cases[] = {
        {"", true},           {"Café ☕ 𝄞", true}, {"tab\there", false}, {"del\x7f", false},
        {"\xc2\x85", false},  // U+0085, a C1 control
        {"\xc0\xaf", false},  // an overlong "/"
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xe2\x82", false},  // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::is_printable_utf8(c.text), c.printable) << c.text;
}

}  // namespace
