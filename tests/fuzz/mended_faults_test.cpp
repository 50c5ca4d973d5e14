// Faults that fuzzing brought up, each kept as a case of the behaviour it broke: the delay text
// of delays outside the range of a long integer, and the check interval read under a locale
// that writes a decimal comma.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "framework/src/settings.h"
#include "launcher/updates/update_listener.h"

namespace {

struct DelayCase {
    double delay;
    const char* text;
};

void PrintTo(const DelayCase& c, std::ostream* out)
{
    *out << c.delay << " s";
}

class DelayTextOutOfRange : public testing::TestWithParam<DelayCase> {};

// Rounded, then held as an unsigned 32-bit count (reduced modulo 2^32) for every finite delay,
// including those too large for std::lround; a delay that is not finite counts as none.
TEST_P(DelayTextOutOfRange, IsTheRoundedCountModulo2To32)
{
    EXPECT_EQ(tavrel::format_delay(GetParam().delay), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DelayTextOutOfRange,
    testing::Values(
        DelayCase{std::numeric_limits<double>::quiet_NaN(), "00:00:00"},
        DelayCase{std::numeric_limits<double>::infinity(), "00:00:00"},
        DelayCase{-std::numeric_limits<double>::infinity(), "00:00:00"},
        DelayCase{-0.4, "00:00:00"},
        DelayCase{-0.5, "1193046:28:15"},             // -1 held unsigned: 4294967295
        DelayCase{4294967296.0, "00:00:00"},          // 2^32 wraps to 0
        DelayCase{4294967296.0 + 3661.0, "01:01:01"},
        DelayCase{9223372036854777856.0, "00:34:08"},  // 2^63 + 2^11: beyond long, 2048 s
        DelayCase{-9223372036854777856.0, "1193045:54:08"},  // 2^32 - 2048
        DelayCase{1e300, "00:00:00"},                 // a multiple of 2^32
        DelayCase{std::ldexp(4097.0, 52), "00:00:00"},      // 4097 * 2^52: a multiple of 2^32
        DelayCase{std::ldexp(1.0, 53) + 2.0, "00:00:02"}));  // 2^53 + 2

// A private copy of a locale with a decimal comma, made with localedef, since the machine may
// have none installed. Empty when localedef is missing or fails.
std::string make_decimal_comma_locale(const std::string& directory)
{
    const pid_t child = fork();
    if (child == 0) {
        const std::string out = directory + "/de_DE.UTF-8";
        execlp("timeout", "timeout", "60", "localedef", "--quiet", "-i", "de_DE", "-f", "UTF-8",
               out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    return directory;
}

TEST(IntervalText, ReadsTheSameUnderADecimalCommaLocale)
{
    char pattern[] = "/tmp/tavrel-locale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string locales = make_decimal_comma_locale(directory);
    if (locales.empty()) {
        std::filesystem::remove_all(directory);
        GTEST_SKIP() << "localedef could not make de_DE.UTF-8";
    }
    setenv("LOCPATH", locales.c_str(), 1);
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    // The locale took: the C library itself now writes a decimal comma.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1,5");

    const std::optional<double> point = tavrel::update::parse_interval_text("1800.5");
    const std::optional<double> comma = tavrel::update::parse_interval_text("1800,5");
    const std::optional<double> blanks = tavrel::update::parse_interval_text(" 60.25 ");

    std::setlocale(LC_NUMERIC, saved.c_str());
    unsetenv("LOCPATH");
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(*point, 1800.5);
    EXPECT_FALSE(comma.has_value());
    ASSERT_TRUE(blanks.has_value());
    EXPECT_EQ(*blanks, 60.25);
}

// A NUL inside the text ends no number early: "5" followed by a NUL and more is not 5.
TEST(IntervalText, AnEmbeddedNulIsNotTheEnd)
{
    EXPECT_EQ(tavrel::update::parse_interval_text(std::string("5\0 days", 7)), std::nullopt);
    EXPECT_EQ(tavrel::update::parse_interval_text(std::string("5\0", 2)), std::nullopt);
    EXPECT_EQ(tavrel::update::parse_interval_text("5"), std::optional<double>(5.0));
}

}  // namespace
