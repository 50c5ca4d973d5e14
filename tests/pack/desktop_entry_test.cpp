// The bundle's desktop entry: the launcher's path quoted for Exec through both layers of
// escaping, the icon, the terminal flag and the window class, and names an entry cannot carry.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/pack/desktop_entry.h"

namespace {

// An empty window class gives no StartupWMClass line. %F stands outside the quotes, since the
// desktop entry standard leaves a field code inside a quoted argument undefined.
TEST(DesktopEntry, PlainBundle)
{
    EXPECT_EQ(tavrel::desktop_entry_text({"My App", "/opt/My App.app/Contents/MacOS/my-app",
                                          "/opt/My App.app/Contents/Resources/my-app.png", false, ""}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=My App\n"
              "Exec=\"/opt/My App.app/Contents/MacOS/my-app\" %F\n"
              "Icon=/opt/My App.app/Contents/Resources/my-app.png\nTerminal=false\n");
}

TEST(DesktopEntry, StartupWMClassNamesTheWindowsClass)
{
    // Without an icon the Icon line is dropped, not written empty.
    EXPECT_EQ(tavrel::desktop_entry_text({"Jmol", "/opt/Jmol.app/Contents/MacOS/jmol", std::nullopt,
                                          false, "org-jmol-app-Jmol"}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Jmol\n"
              "Exec=\"/opt/Jmol.app/Contents/MacOS/jmol\" %F\nTerminal=false\n"
              "StartupWMClass=org-jmol-app-Jmol\n");
}

TEST(DesktopEntry, ExecQuotesWhatTheCommandLineAndTheValueReserve)
{
    // Exec is escaped for the quoted argument first and as a string value second, which doubles
    // every backslash: the quote in a"b gets one backslash, then two, and the lone backslash in
    // d\e becomes two, then four. % is doubled so that it does not start a field code. Name passes
    // through the value layer only, so its backslash becomes two.
    EXPECT_EQ(tavrel::desktop_entry_text({"Tool \\ One", "/home/a\"b/$c`d\\e 100%/Contents/MacOS/tool",
                                          std::nullopt, true, ""}),
              "[Desktop Entry]\nType=Application\nVersion=1.4\nName=Tool \\\\ One\n"
              "Exec=\"/home/a\\\\\"b/\\\\$c\\\\`d\\\\\\\\e 100%%/Contents/MacOS/tool\" %F\n"
              "Terminal=true\n");
}

TEST(DesktopEntry, RefusesControlCharacters)
{
    try {
        // A line break kept in the name would end the Name line and start another one in the
        // entry.
        tavrel::desktop_entry_text({"Two\nLines", "/opt/x", std::nullopt, false, ""});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "the name holds a control character, which a desktop entry cannot carry");
    }
}

}  // namespace
