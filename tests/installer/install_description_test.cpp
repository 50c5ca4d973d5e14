// The description the installer carries: written and read back, values that could lead a path
// elsewhere refused on both sides, the file names made from an application's name, and the
// icon theme's size folder.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "tools/installer/install_description.h"

namespace {

using tavrel::InstallDescription;

// Supplies a valid description with every optional field set, which the tests write as key=value
// lines, read back, or spoil one field at a time. Hand-written texts go to the parser directly,
// because it has to refuse input that the writer would not produce. The last two tests cover
// helpers that need no description: one turns an application's name into a file name, the other
// picks an icon size.
InstallDescription sample()
{
    InstallDescription d;
    d.name = "Café Noir";
    d.folder = "Café Noir.app";
    d.identifier = "org.example.cafe_noir";
    d.executable = "cafe-noir";
    d.version = "1.0.3";
    d.icon_file = "cafe-noir.png";
    d.icon_size = 48;
    d.terminal = true;
    d.startup_wm_class = "org-example-Cafe";
    return d;
}

TEST(InstallDescription, ReadsBackWhatItWrites)
{
    // The literal fixes the format itself: one key per line in this order, UTF-8 left unescaped,
    // and a line break after the last line too.
    const std::string text = tavrel::description_text(sample());
    EXPECT_EQ(text, "name=Café Noir\nfolder=Café Noir.app\nidentifier=org.example.cafe_noir\n"
                    "executable=cafe-noir\nversion=1.0.3\nicon=cafe-noir.png\nicon-size=48\n"
                    "terminal=true\nstartup-wm-class=org-example-Cafe\n");
    const InstallDescription back = tavrel::parse_description(text);
    EXPECT_EQ(back.name, "Café Noir");
    EXPECT_EQ(back.folder, "Café Noir.app");
    EXPECT_EQ(back.identifier, "org.example.cafe_noir");
    EXPECT_EQ(back.executable, "cafe-noir");
    EXPECT_EQ(back.icon_file, "cafe-noir.png");
    EXPECT_EQ(back.icon_size, 48u);
    EXPECT_TRUE(back.terminal);
    EXPECT_EQ(back.startup_wm_class, "org-example-Cafe");

    // The icon, icon-size and startup-wm-class lines may be absent, and the fields then stay
    // empty. This text is also the smallest valid form against which the refused texts further
    // down can be compared.
    const InstallDescription bare = tavrel::parse_description(
        "name=A\nfolder=A.app\nidentifier=a.b\nexecutable=a\nversion=1.0\nterminal=false\n");
    EXPECT_FALSE(bare.icon_file);
    EXPECT_FALSE(bare.startup_wm_class);
    EXPECT_FALSE(bare.terminal);
}

TEST(InstallDescription, RefusesValuesThatLeadElsewhere)
{
    const struct {
        // A std::function with a fixed parameter type lets the generic lambdas share one table.
        // The reference makes each change reach the caller's copy.
        std::function<void(InstallDescription&)> change;
        const char* error;
    } cases[] = {
        {[](auto& d) { d.folder = "../x.app"; }, "the application's folder name \"../x.app\" is not a plain name ending in .app"},
        {[](auto& d) { d.folder = ".hidden.app"; }, "the application's folder name \".hidden.app\" is not a plain name ending in .app"},
        {[](auto& d) { d.folder = "App"; }, "the application's folder name \"App\" is not a plain name ending in .app"},
        {[](auto& d) { d.identifier = "../../etc"; }, "the application's identifier \"../../etc\" is not made of letters, digits, \".\", \"-\" and \"_\""},
        {[](auto& d) { d.identifier = "org/example"; }, "the application's identifier \"org/example\" is not made of letters, digits, \".\", \"-\" and \"_\""},
        {[](auto& d) { d.identifier = "a b"; }, "the application's identifier \"a b\" is not made of letters, digits, \".\", \"-\" and \"_\""},
        {[](auto& d) { d.executable = "bin/sh"; }, "the application's launcher name \"bin/sh\" is not a plain file name"},
        {[](auto& d) { d.executable = ".."; }, "the application's launcher name \"..\" is not a plain file name"},
        {[](auto& d) { d.icon_file = "../../x.png"; }, "the application's icon name \"../../x.png\" is not a plain file name"},
        {[](auto& d) { d.name = "Two\nLines"; }, "the application's name is empty, not UTF-8 or holds a control character"},
        {[](auto& d) { d.version = "1/2"; }, "the application's version is empty or holds a \"/\" or a control character"},
        {[](auto& d) { d.startup_wm_class = "a\nb"; }, "the application's window class is empty, not UTF-8 or holds a control character"},
    };
    for (const auto& c : cases) {
        // A fresh sample for each row keeps the changes apart. With a shared one, the folder
        // "../x.app" of the first row would still be there in the later rows and could be reported
        // in place of their own error.
        InstallDescription d = sample();
        c.change(d);
        try {
            // The writer must throw instead of returning text, so a bad description is stopped
            // before it is ever stored. Reaching the next line is recorded as a failure, but the
            // remaining rows still run.
            tavrel::description_text(d);
            ADD_FAILURE() << "written: " << c.error;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(InstallDescription, RefusesTextItDidNotWrite)
{
    // Set against the bare text that parses above, the first row lacks only the final line break,
    // the second only the version, and the fourth gives the terminal flag a word other than true
    // or false.
    const char* cases[] = {
        "name=A\nfolder=A.app\nidentifier=a.b\nexecutable=a\nversion=1.0\nterminal=false",  // no final line break
        "name=A\nfolder=A.app\nidentifier=a.b\nexecutable=a\nterminal=false\n",  // no version
        "name=A\nfolder=A.app\nidentifier=a.b\nexecutable=a\nversion=1.0\nexec=rm -rf ~\n",
        "name=A\nfolder=A.app\nidentifier=a.b\nexecutable=a\nversion=1.0\nterminal=yes\n",
        "name=A\nfolder=../A.app\nidentifier=a.b\nexecutable=a\nversion=1.0\n",
    };
    // Only the exception's type is checked here, so the parser's wording can change without
    // touching this test.
    for (const char* text : cases)
        EXPECT_THROW(tavrel::parse_description(text), std::runtime_error) << text;
}

TEST(InstallDescription, FileNamesFromTheApplicationsName)
{
    // Slashes and backslashes become "-", control characters vanish without a substitute, and
    // blanks at the ends and leading dots are cut, so "  ..Dots " gives "Dots". The fallback is
    // returned when nothing is left, as with "...", and when the name is not UTF-8.
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"NotesPad", "NotesPad"},
        {"Café", "Café"},
        {"My App", "My App"},
        {"AC/DC \\ Live", "AC-DC - Live"},
        {"  ..Dots ", "Dots"},
        {"Tab\tStop", "TabStop"},
        {"...", "fallback"},
        {"", "fallback"},
        {"\xff\xfe", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::file_name_from(c.name, "fallback"), c.file) << c.name;
}

TEST(InstallDescription, HicolorSizes)
{
    // The shorter side decides, and the result is the largest folder size that does not exceed it:
    // 64x40 is judged by 40 and gives 36, 300x300 gives 256. Larger images stop at 512, and 0
    // means that the image is too small for any folder, as at 15x15.
    const struct {
        unsigned width, height, size;
    } cases[] = {{48, 48, 48}, {512, 512, 512}, {16, 16, 16}, {100, 100, 96}, {64, 40, 36},
                 {1024, 1024, 512}, {15, 15, 0}, {300, 300, 256}};
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::hicolor_size(c.width, c.height), c.size) << c.width << "x" << c.height;
}

}  // namespace
