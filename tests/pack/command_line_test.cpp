// Numbers on tavrel-pack's command line, and the rewrite that lets "--name=" mean an empty value.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/pack/command_line.h"

namespace {

// Both prefix spellings are accepted, and hex digits may be in either case: 0x1F gives 31 and 0XE0
// gives 224. The rows 255 and 4294967295 equal their own maximum, so the upper bound is inclusive.
TEST(ParseNumber, DecimalAndHexWithinRange)
{
    struct Case {
        const char* text;
        std::uint64_t max;
        std::uint64_t value;
    };
    for (const Case& c : {Case{"0", 255, 0}, Case{"255", 255, 255}, Case{"0x1F", 255, 31},
                          Case{"0XE0", 255, 224}, Case{"0x8000", 0xFFFFFFFF, 32768},
                          Case{"2097152", 0xFFFFFFFF, 2097152},
                          Case{"4294967295", 0xFFFFFFFF, 4294967295u}})
        EXPECT_EQ(tavrel::parse_number(c.text, c.max, "--x"), c.value) << c.text;
}

// Only 256 fails on range; the other texts fail on form. A sign, a space on either side, a bare 0x
// prefix, an exponent or a trailing letter refuses the whole text, so "12ab" does not yield 12.
TEST(ParseNumber, RefusesWhatIsNotANumberInRange)
{
    for (const char* text : {"", "256", "-1", "+1", "0x", "12ab", " 1", "1 ", "0x1G", "1e3"}) {
        try {
            tavrel::parse_number(text, 255, "--flags");
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const std::runtime_error& error) {
            // The message repeats the option name, the text as typed and the maximum. For the
            // empty text this leaves two spaces in a row after --flags.
            EXPECT_EQ(error.what(), "--flags " + std::string(text) + " is not a number from 0 to 255");
        }
    }
    // One above the 32-bit maximum. A conversion cut to 32 bits would turn it into 0 and let it
    // through, so the comparison has to happen in a wider type.
    EXPECT_THROW(tavrel::parse_number("4294967296", 0xFFFFFFFF, "--stack-size"), std::runtime_error);
}

TEST(SplitEmptyValues, OnlyKnownOptionsBeforeTheOperandMarker)
{
    const char* argv[] = {"tavrel-pack", "block", "--arg=", "--option=-D=", "--main-class=",
                          "--unknown=", "--option=", "--", "--arg="};
    // The count must match the nine words in argv. Three of them split in two, so twelve come
    // back. "--option=-D=" stays whole because its value is not empty, "--unknown=" because it is
    // not in the list, and the last "--arg=" because it follows "--".
    std::vector<std::string> words =
        tavrel::split_empty_values(9, argv, {"--arg", "--option", "--main-class"});
    EXPECT_EQ(words, (std::vector<std::string>{"tavrel-pack", "block", "--arg", "", "--option=-D=",
                                               "--main-class", "", "--unknown=", "--option", "",
                                               "--", "--arg="}));
}

TEST(RestMarker, FirstMarkerOfTheCommandBeforeTheOperandMarker)
{
    struct Case {
        std::vector<const char*> argv;
        std::optional<int> index;
    };
    // The index counts from the program name, so the first row gives 4. A repeated marker does not
    // move the result, and "--app-cds=x" is not the marker, which is why the third row gives 3
    // rather than 2. A "--" before the marker, another command or no command at all gives no
    // index.
    const std::vector<Case> cases = {
        {{"tavrel-pack", "bundle", "--out", "A.app", "--app-cds"}, 4},
        {{"tavrel-pack", "bundle", "--app-cds", "--out", "--app-cds", "-x"}, 2},
        {{"tavrel-pack", "bundle", "--app-cds=x", "--app-cds", ""}, 3},
        {{"tavrel-pack", "bundle", "--", "--app-cds"}, std::nullopt},
        {{"tavrel-pack", "bundle", "--out", "A.app"}, std::nullopt},
        {{"tavrel-pack", "block", "--app-cds"}, std::nullopt},
        {{"tavrel-pack", "--app-cds"}, std::nullopt},
        {{"tavrel-pack"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrel::rest_marker(static_cast<int>(c.argv.size()), c.argv.data(), "bundle",
                                      "--app-cds"),
                  c.index)
            << c.argv.back();
}

}  // namespace
