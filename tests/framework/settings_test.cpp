// The updater's settings from Info.plist: the check interval in each form it may take (its text
// read the same under any locale), and the problem lines for a plist that lacks what checks need.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/src/settings.h"
#include "tests/framework/test_files.h"
#include "tests/support/loaded_libraries.h"

namespace {

using tavrel::test::plist_xml;
using tavrel::test::string_value;
using tavrel::test::TempDir;

// The settings of a feed bundle's Info.plist that also holds `key` with the plist XML `value`,
// or lacks `key` when `value` is empty.
tavrel::update::UpdateSettings settings_with(TempDir& dir, const char* key, const std::string& value)
{
    // The version and feed URL are there in each case because a plist without a feed URL yields a
    // problem line of its own, and the callers count on exactly one problem or none.
    std::vector<tavrel::test::PlistEntry> entries = {
        {"CFBundleVersion", string_value("1.0")},
        {"TavrelFeedURL", string_value("https://example.com/appcast.xml")}};
    if (!value.empty()) {
        entries.emplace_back(key, value);
    }
    // The name is the same on each call, so a test can run its whole table in one directory as
    // long as it reads one case before it writes the next.
    const std::string path = dir.write("Info.plist", plist_xml(entries));
    return tavrel::update::read_update_settings(path.c_str());
}

// An absent key and a refused value both give 86400 seconds; only the problem line tells them
// apart, so each row checks the value and the problems.
TEST(Settings, ReadsTheCheckIntervalInEveryForm)
{
    struct Case {
        std::string value;  // plist XML of TavrelCheckInterval; empty: the key is absent
        double expected;
        bool problem;
    };
    // The text must be a number as a whole: blanks around 60.25 are allowed, but "12 hours" falls
    // back to the default and is not read as 12. Zero is refused here, though the first-check
    // delay accepts it.
    const std::vector<Case> cases = {
        {"<integer>3600</integer>", 3600.0, false},
        {"<real>1800.5</real>", 1800.5, false},
        {"<string>7200</string>", 7200.0, false},
        {"<string> 60.25 </string>", 60.25, false},
        {"", 86400.0, false},
        {"<string>soon</string>", 86400.0, true},
        {"<string>12 hours</string>", 86400.0, true},
        {"<integer>0</integer>", 86400.0, true},
        {"<integer>-5</integer>", 86400.0, true},
        {"<real>-1.5</real>", 86400.0, true},
        {"<string>inf</string>", 86400.0, true},
        {"<true/>", 86400.0, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const tavrel::update::UpdateSettings settings = settings_with(dir, "TavrelCheckInterval", c.value);
        EXPECT_DOUBLE_EQ(settings.check_interval, c.expected) << c.value;
        if (c.problem) {
            // ASSERT leaves the test at once, so problems[0] below is never read from an empty
            // vector.
            ASSERT_EQ(settings.problems.size(), 1u) << c.value;
            EXPECT_EQ(settings.problems[0],
                      "tavrel-update: TavrelCheckInterval in Info.plist is not a positive number of "
                      "seconds; checking once a day.");
        } else {
            EXPECT_TRUE(settings.problems.empty()) << c.value;
        }
    }
}

TEST(Settings, ReadsTheFirstCheckDelay)
{
    struct Case {
        std::string value;  // plist XML of TavrelFirstCheckDelay; empty: the key is absent
        double expected;
        bool problem;
    };
    // Zero is a valid delay and means no wait, while -5 falls back to 10. The "nan" row matters
    // because every ordered comparison with NaN is false, so a test for "less than zero" alone
    // would let it through.
    const std::vector<Case> cases = {
        {"", 10.0, false},
        {"<integer>0</integer>", 0.0, false},
        {"<real>2.5</real>", 2.5, false},
        {"<string>600</string>", 600.0, false},
        {"<integer>-5</integer>", 10.0, true},
        {"<string>later</string>", 10.0, true},
        {"<string>nan</string>", 10.0, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const tavrel::update::UpdateSettings settings = settings_with(dir, "TavrelFirstCheckDelay", c.value);
        EXPECT_DOUBLE_EQ(settings.first_check_delay, c.expected) << c.value;
        if (c.problem) {
            ASSERT_EQ(settings.problems.size(), 1u) << c.value;
            EXPECT_EQ(settings.problems[0],
                      "tavrel-update: TavrelFirstCheckDelay in Info.plist is not a number of "
                      "seconds of zero or more; the first check waits ten seconds.");
        } else {
            EXPECT_TRUE(settings.problems.empty()) << c.value;
        }
    }
}

// Only the plist's own booleans count. The string YES and the integer 1 leave the setting off and
// add a problem, whereas an absent key leaves it off silently.
TEST(Settings, ReadsWhetherUpdatesDownloadInTheBackground)
{
    struct Case {
        std::string value;  // plist XML of TavrelDownloadInBackground; empty: the key is absent
        bool expected;
        bool problem;
    };
    const std::vector<Case> cases = {
        {"", false, false},
        {"<true/>", true, false},
        {"<false/>", false, false},
        {"<string>YES</string>", false, true},
        {"<integer>1</integer>", false, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const tavrel::update::UpdateSettings settings = settings_with(dir, "TavrelDownloadInBackground", c.value);
        EXPECT_EQ(settings.download_in_background, c.expected) << c.value;
        if (c.problem) {
            ASSERT_EQ(settings.problems.size(), 1u) << c.value;
            EXPECT_EQ(settings.problems[0],
                      "tavrel-update: TavrelDownloadInBackground in Info.plist is not true or "
                      "false; updates are downloaded when Install is chosen.");
        } else {
            EXPECT_TRUE(settings.problems.empty()) << c.value;
        }
    }
}

TEST(Settings, ReadsFeedVersionsAndName)
{
    TempDir dir;
    const std::string path = dir.write(
        "Info.plist", plist_xml({{"CFBundleVersion", string_value("2.0.3")},
                                 {"CFBundleShortVersionString", string_value("2.0")},
                                 {"CFBundleName", string_value("Sample")},
                                 {"CFBundleExecutable", string_value("sample")},
                                 {"TavrelFeedURL", string_value("https://example.com/a.xml")}}));
    const auto settings = tavrel::update::read_update_settings(path.c_str());
    // The optional must hold a value before it is dereferenced below, hence ASSERT and not EXPECT.
    ASSERT_TRUE(settings.feed_url);
    EXPECT_EQ(*settings.feed_url, "https://example.com/a.xml");
    ASSERT_TRUE(settings.bundle_version);
    EXPECT_EQ(*settings.bundle_version, "2.0.3");
    EXPECT_EQ(settings.display_version, "2.0");
    // Name and executable differ only in their first letter, so this also shows that CFBundleName
    // wins when both keys are present.
    EXPECT_EQ(settings.app_name, "Sample");
    EXPECT_TRUE(settings.problems.empty());

    // Without a short version and a name, the display version falls back to CFBundleVersion ("5")
    // and the name to CFBundleExecutable ("sample"). Neither fallback is a problem; the one line
    // expected is for the feed URL.
    const std::string bare =
        dir.write("Bare.plist", plist_xml({{"CFBundleVersion", string_value("5")},
                                           {"CFBundleExecutable", string_value("sample")}}));
    const auto fallback = tavrel::update::read_update_settings(bare.c_str());
    EXPECT_EQ(fallback.display_version, "5");
    EXPECT_EQ(fallback.app_name, "sample");
    EXPECT_FALSE(fallback.feed_url);
    ASSERT_EQ(fallback.problems.size(), 1u);
    EXPECT_EQ(fallback.problems[0],
              "tavrel-update: no TavrelFeedURL in Info.plist; no update checks will run.");
}

TEST(Settings, AMissingBrokenOrHostilePlistIsOneProblem)
{
    TempDir dir;
    // 100,000 arrays are opened and none is closed. The reason expected below is the depth, not
    // the missing end tags, so the reader has to give up on the way down, at its limit of 32
    // levels, before such input can exhaust the stack.
    std::string deep = "<plist><dict><key>k</key>";
    for (int i = 0; i < 100000; ++i) {
        deep += "<array>";
    }
    struct Case {
        std::string path;
        std::string reason;
    };
    // All rows are built before the loop reads the first one, so each file needs a name of its
    // own. Missing.plist is only named and never written.
    const std::vector<Case> cases = {
        {dir.write("Info.plist", "not a plist"), "is not a property list"},
        {(dir.path() / "Missing.plist").string(), "cannot be opened: No such file or directory"},
        {dir.write("Deep.plist", deep), "nests deeper than 32 levels"},
    };
    for (const Case& c : cases) {
        const auto settings = tavrel::update::read_update_settings(c.path.c_str());
        EXPECT_FALSE(settings.feed_url);
        ASSERT_EQ(settings.problems.size(), 1u);
        EXPECT_EQ(settings.problems[0], "tavrel-update: the Info.plist at \"" + c.path +
                                            "\" was not read: it " + c.reason +
                                            "; no update checks will run.");
    }
    // A null path cannot come from the table, whose paths are strings. It is reported like the
    // others, with an empty path between the quotes.
    const auto no_path = tavrel::update::read_update_settings(nullptr);
    ASSERT_EQ(no_path.problems.size(), 1u);
    EXPECT_EQ(no_path.problems[0],
              "tavrel-update: the Info.plist at \"\" was not read: it has no path; no update "
              "checks will run.");
}

// An XML Info.plist is read without libplist; a binary one loads it at that first read and
// reads the same values.
TEST(Settings, LoadLibplistOnlyForABinaryInfoPlist)
{
    // If libplist were mapped already, by a link dependency or an earlier read in this process,
    // finding it after the binary read would prove nothing.
    ASSERT_EQ(tavrel::test::loaded_libraries().find("libplist"), std::string::npos)
        << "the test must start without libplist";
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"CFBundleVersion", "2.0.3"}, {"TavrelFeedURL", "https://example.com/appcast.xml"},
        {"CFBundleName", "Binary Sample"}};
    // Both files are made from the same entries, so a difference in the settings can only come
    // from the format.
    std::vector<tavrel::test::PlistEntry> xml_entries;
    for (const auto& [key, text] : entries) {
        xml_entries.emplace_back(key, string_value(text));
    }
    const std::string xml = dir.write("Xml.plist", plist_xml(xml_entries));
    const std::string binary = dir.write("Binary.plist", tavrel::test::binary_string_plist(entries));

    // The XML file has to be read first: the binary read maps libplist, and its absence could not
    // be checked after that.
    const auto from_xml = tavrel::update::read_update_settings(xml.c_str());
    // The message is evaluated only when the expectation fails, and then problems has a first
    // element.
    EXPECT_TRUE(from_xml.problems.empty()) << from_xml.problems[0];
    EXPECT_EQ(tavrel::test::loaded_libraries().find("libplist"), std::string::npos)
        << tavrel::test::loaded_libraries();

    const auto from_binary = tavrel::update::read_update_settings(binary.c_str());
    ASSERT_TRUE(from_binary.problems.empty()) << from_binary.problems[0];
    EXPECT_NE(tavrel::test::loaded_libraries().find("libplist-2.0.so.3"), std::string::npos);
    for (const auto* settings : {&from_xml, &from_binary}) {
        // An empty optional compares unequal to any text, so these need no check for a value
        // first.
        EXPECT_EQ(settings->bundle_version, "2.0.3");
        EXPECT_EQ(settings->feed_url, "https://example.com/appcast.xml");
        EXPECT_EQ(settings->app_name, "Binary Sample");
    }
}

// A private copy of a locale with a decimal comma, made with localedef, since the machine may
// have none installed. Empty when localedef is missing or fails.
std::string make_decimal_comma_locale(const std::string& directory)
{
    // Running the program directly, without a shell, means the directory's path needs no quoting.
    // The timeout command ends a localedef that hangs and then exits with a nonzero status, which
    // counts as a failure below.
    const pid_t child = fork();
    if (child == 0) {
        const std::string out = directory + "/de_DE.UTF-8";
        execlp("timeout", "timeout", "60", "localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8",
               out.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit skips the exit handlers and the stdio buffers that
        // the child copied from the test process.
        _exit(127);
    }
    int status = 0;
    // The failed fork is tested first, since waitpid with -1 would wait for any child. The exit
    // status has a meaning only once WIFEXITED holds.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    // LOCPATH names the directory that holds the locales, so this is the parent of de_DE.UTF-8 and
    // not the locale itself.
    return directory;
}

TEST(IntervalText, ReadsTheSameUnderADecimalCommaLocale)
{
    TempDir directory;
    const std::string locales = make_decimal_comma_locale(directory.path().string());
    if (locales.empty())
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8";
    // This has to precede the setlocale call that selects de_DE.UTF-8, which looks the locale up
    // through LOCPATH.
    setenv("LOCPATH", locales.c_str(), 1);
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string it returned, so the name is copied.
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // The locale took: the C library itself now writes a decimal comma.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1,5");

    // All three texts are parsed while the comma locale is active, but checked only after the old
    // one is back, so that a failing ASSERT on a result cannot leave the comma locale to later
    // tests.
    const std::optional<double> point = tavrel::update::parse_interval_text("1800.5");
    const std::optional<double> comma = tavrel::update::parse_interval_text("1800,5");
    const std::optional<double> blanks = tavrel::update::parse_interval_text(" 60.25 ");

    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    ASSERT_TRUE(point.has_value());
    // Exact comparison works because 1800.5 and 60.25 have exact binary values.
    EXPECT_EQ(*point, 1800.5);
    // Under this locale strtod would take the comma as the decimal mark; the parser must refuse it
    // and not return 1800.5 or 1800.
    EXPECT_FALSE(comma.has_value());
    ASSERT_TRUE(blanks.has_value());
    EXPECT_EQ(*blanks, 60.25);
}

// A NUL inside the text ends no number early: "5" followed by a NUL and more is not 5.
TEST(IntervalText, AnEmbeddedNulIsNotTheEnd)
{
    // The length is passed because a string built from the bare literal would end at the NUL. The
    // 7 counts the digit, the NUL, the blank and "days".
    EXPECT_EQ(tavrel::update::parse_interval_text(std::string("5\0 days", 7)), std::nullopt);
    EXPECT_EQ(tavrel::update::parse_interval_text(std::string("5\0", 2)), std::nullopt);
    EXPECT_EQ(tavrel::update::parse_interval_text("5"), std::optional<double>(5.0));
}

}  // namespace
