// The block parser against the byte format: flags, big-endian stack size, the three string
// sections, and blocks whose counts or strings run past the reserved area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/config/burned_in_data.h"
#include "launcher/config/reserved_area.h"

namespace {

using tavrel::BurnedInData;

// A full reserved area holding `block`, the rest filled as a built launcher has it.
std::vector<char> area_with(const std::string& block, char fill = tavrel::reserved_area_fill)
{
    // `block` must leave room for the final NUL, which is written last and would replace a block
    // byte at that place. The copy itself checks no length.
    std::vector<char> area(tavrel::reserved_area_size, fill);
    std::memcpy(area.data(), block.data(), block.size());
    area.back() = '\0';
    return area;
}

// The record parsed from a whole area; a block that the parser finds damaged fails the test.
BurnedInData parsed(const std::vector<char>& area)
{
    BurnedInData record;
    std::optional<std::string> damage = tavrel::parse_block(area, record);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After damage the caller still gets the record, with whatever the parser had
    // stored.
    EXPECT_FALSE(damage.has_value()) << *damage;
    return record;
}

std::string bytes(std::initializer_list<int> values)
{
    // Takes ints so that values above 0x7F need no cast at the call, and zero bytes need no
    // explicit length as they would in a string literal.
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

struct FlagCase {
    int flags;
    bool run_on_main_thread, console_app, flag_bit2, aggressive_updates, flag_bit4;
};

class FlagsTest : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagsTest, EachBitSetsItsField)
{
    const FlagCase& c = GetParam();
    // The four bytes after the header are the main class "M", its NUL and two zero counts, the
    // shortest tail with a non-empty main class.
    std::vector<char> area = area_with(bytes({c.flags, 0, 0x20, 0, 0}) + std::string("M\0\0\0", 4));
    BurnedInData record = parsed(area);
    EXPECT_EQ(record.run_on_main_thread, c.run_on_main_thread);
    EXPECT_EQ(record.console_app, c.console_app);
    EXPECT_EQ(record.flag_bit2, c.flag_bit2);
    EXPECT_EQ(record.aggressive_updates, c.aggressive_updates);
    EXPECT_EQ(record.flag_bit4, c.flag_bit4);
}

// 0xE0 sets the three bits that have no field, so each flag must stay false; 0x14 is 0x10 + 0x04
// and sets two fields at once.
INSTANTIATE_TEST_SUITE_P(Bits, FlagsTest,
                         testing::Values(FlagCase{0x00, false, false, false, false, false},
                                         FlagCase{0xE0, false, false, false, false, false},
                                         FlagCase{0x1F, true, true, true, true, true},
                                         FlagCase{0x01, true, false, false, false, false},
                                         FlagCase{0x02, false, true, false, false, false},
                                         FlagCase{0x08, false, false, false, true, false},
                                         FlagCase{0x14, false, false, true, false, true}));

TEST(StackSize, BytesAreUnsignedAndBigEndian)
{
    struct Case {
        std::string size_bytes;
        std::uint32_t expected;
    };
    // The first byte is the highest: 00 20 00 00 is 0x20 << 16 = 2097152. Bytes of 0x80 and above
    // catch a parser that widens a signed char: 00 00 80 00 would then become 0xFFFF8000 instead
    // of 32768. A size of 0 comes back as 0; the parser puts no default in its place.
    for (const Case& c : {Case{bytes({0x00, 0x20, 0x00, 0x00}), 2097152u},
                          Case{bytes({0x00, 0x80, 0x00, 0x00}), 8388608u},
                          Case{bytes({0x00, 0x00, 0x80, 0x00}), 32768u},
                          Case{bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu},
                          Case{bytes({0x00, 0x00, 0x00, 0x00}), 0u}}) {
        std::vector<char> area = area_with(bytes({0}) + c.size_bytes + std::string("M\0\0\0", 4));
        EXPECT_EQ(parsed(area).stack_size, c.expected);
    }
}

TEST(Strings, ZeroCountsGiveEmptyLists)
{
    std::vector<char> area = area_with(bytes({0, 0, 0x20, 0, 0}) + std::string("a.B\0\0\0", 6));
    BurnedInData record = parsed(area);
    EXPECT_EQ(record.main_class, "a.B");
    EXPECT_TRUE(record.jvm_options.empty());
    EXPECT_TRUE(record.app_args.empty());
}

// A lone NUL is a complete empty string. It uses up one of the counted elements, so it must
// neither be skipped nor end the list.
TEST(Strings, EmptyMainClassAndEmptyElementsCount)
{
    // Main class "", options "", "-Dx=&&", arguments "", "b".
    std::string block = bytes({0, 0, 0x20, 0, 0}) + std::string("\0", 1) + bytes({2}) +
                        std::string("\0-Dx=&&\0", 8) + bytes({2}) + std::string("\0b\0", 3);
    std::vector<char> area = area_with(block);
    BurnedInData record = parsed(area);
    EXPECT_EQ(record.main_class, "");
    EXPECT_EQ(record.jvm_options, (std::vector<std::string>{"", "-Dx=&&"}));
    EXPECT_EQ(record.app_args, (std::vector<std::string>{"", "b"}));
}

TEST(Strings, BytesAreCopiedUnchanged)
{
    // Holds a valid two-byte sequence, a byte that is invalid in UTF-8, a control byte, ampersands
    // and a tab: the parser must not repair, expand or trim what it copies.
    std::string odd = "\xC3\xA9 \xFF\x01 &&& \t";
    std::string block = bytes({0, 0, 0x20, 0, 0}) + "M" + std::string(1, '\0') + bytes({1}) + odd +
                        std::string(1, '\0') + bytes({1}) + odd + std::string(1, '\0');
    std::vector<char> area = area_with(block);
    BurnedInData record = parsed(area);
    EXPECT_EQ(record.jvm_options.at(0), odd);
    EXPECT_EQ(record.app_args.at(0), odd);
}

TEST(Strings, TwoHundredFiftyFiveOptionsAndArguments)
{
    // 255 is the largest value of the one-byte count; read as a signed char it would be -1. The
    // block comes to 2,849 bytes, well within the area.
    std::string block = bytes({0, 0, 0x20, 0, 0}) + std::string("M\0", 2) + bytes({255});
    for (int i = 0; i < 255; ++i)
        block += "-Do" + std::to_string(i) + std::string(1, '\0');
    block += bytes({255});
    for (int i = 0; i < 255; ++i)
        block += "a" + std::to_string(i) + std::string(1, '\0');
    std::vector<char> area = area_with(block);
    BurnedInData record = parsed(area);
    ASSERT_EQ(record.jvm_options.size(), 255u);
    ASSERT_EQ(record.app_args.size(), 255u);
    EXPECT_EQ(record.jvm_options.front(), "-Do0");
    // Numbering starts at 0, so the last of 255 elements is 254. Finding it in both lists shows
    // that the second count was read at the right place, directly after the last option.
    EXPECT_EQ(record.jvm_options.back(), "-Do254");
    EXPECT_EQ(record.app_args.back(), "a254");
}

TEST(Fill, BytesAfterTheBlockDoNotMatter)
{
    // 0x0A is 0x02 + 0x08, console_app and aggressive_updates; the stack size 00 10 00 00 is
    // 0x100000. One option and one argument follow.
    std::string block = bytes({0x0A, 0, 0x10, 0, 0}) + std::string("M\0\1-X\0\1y\0", 10);
    // The parser must stop after the last counted argument, so the record has to be the same for
    // each fill. area_with sets the area's final NUL whatever the fill is.
    for (char fill : {'_', '\0', '\x01', '\xFF'}) {
        std::vector<char> area = area_with(block, fill);
        BurnedInData record = parsed(area);
        EXPECT_TRUE(record.console_app);
        EXPECT_TRUE(record.aggressive_updates);
        EXPECT_EQ(record.stack_size, 0x100000u);
        EXPECT_EQ(record.jvm_options, std::vector<std::string>{"-X"});
        EXPECT_EQ(record.app_args, std::vector<std::string>{"y"});
    }
}

// The block that a shipped launcher carries: a 14-character main class and 13 options, among
// them a class path of 42 entries (1,267 bytes), and no arguments; 1,662 bytes in all.
TEST(WorkedExample, ShippedBlockParses)
{
    std::string class_path = "-Djava.class.path=";
    for (int i = 0; i < 42; ++i) {
        if (i > 0)
            class_path += ":";
        class_path += "&&/library-" + (i < 10 ? "0" + std::to_string(i) : std::to_string(i)) + ".jar";
    }
    // The option has 18 characters of prefix, 42 entries of 17 and 41 colons, 773 in all, so 494
    // 'x' are appended. Here the 1,267 bytes include the "-Djava.class.path=" prefix.
    class_path.resize(1267, 'x');  // pad the last entry's name to the shipped length
    const std::vector<std::string> options = {
        "-Dapp.dir=&&",
        "-Dapp.displayName=Sample Application",
        "-Dapp.fsname=sample-application",
        "-Dapp.repositoryUrl=updates.example.org/sample",
        "-Dapp.revision=0",
        "-Dapp.vendor=Sample Vendor",
        "-Dapp.version=9.1",
        "-Djava.net.useSystemProxies=true",
        "-Dpicocli.ansi=tty",
        class_path,
        "-Djava.library.path=&&/../runtime/Contents/Home/lib:&&",
        "-Dfile.encoding=UTF-8",
        "-XX:+DisableAttachMechanism",
    };
    std::vector<std::string> padded = options;
    std::size_t option_bytes = 0;
    for (const std::string& option : padded)
        option_bytes += option.size() + 1;
    // 1640 is what 1662 leaves after 5 header bytes, 15 for the main class with its NUL and the
    // two counts. The options take 1616 bytes with their NULs, so 24 'v' are added. Whoever edits
    // the options must keep their sum at 1640 or less: the subtraction is unsigned and would wrap
    // to a huge length.
    padded[5] += std::string(1640 - option_bytes, 'v');  // the vendor's name fills the rest

    std::string block = bytes({0x14, 0x00, 0x20, 0x00, 0x00}) + "org.sample.App" + std::string(1, '\0');
    block += bytes({13});
    for (const std::string& option : padded)
        block += option + std::string(1, '\0');
    block += bytes({0});
    ASSERT_EQ(block.size(), 1662u);
    // Offset 20 follows the 5 header bytes and the 15 of the main class; offset 1661, the block's
    // last byte, is the zero argument count.
    EXPECT_EQ(block[20], 13);
    EXPECT_EQ(block[1661], 0);
    std::vector<char> area = area_with(block);
    BurnedInData record = parsed(area);
    EXPECT_FALSE(record.run_on_main_thread);
    EXPECT_FALSE(record.console_app);
    EXPECT_TRUE(record.flag_bit2);
    EXPECT_FALSE(record.aggressive_updates);
    EXPECT_TRUE(record.flag_bit4);
    EXPECT_EQ(record.stack_size, 2097152u);
    EXPECT_EQ(record.main_class, "org.sample.App");
    EXPECT_EQ(record.jvm_options, padded);
    EXPECT_EQ(record.jvm_options.at(9).size(), 1267u);
    EXPECT_TRUE(record.app_args.empty());
}

// A block whose counts or strings run past the area is refused, not read out of bounds.
TEST(Damage, BlocksRunningPastTheAreaAreReported)
{
    std::string header = bytes({0, 0, 0x20, 0, 0});
    struct Case {
        const char* what;
        std::vector<char> area;
        // Where the item that could not be read starts, not where the search for its end stopped.
        std::size_t offset;
    };
    std::vector<Case> cases;
    // No NUL anywhere after the stack size: the main class runs to the end.
    std::vector<char> no_nul(tavrel::reserved_area_size, 'x');
    cases.push_back({"the main class", no_nul, 5});
    // 255 options claimed, but only a few strings before the final NUL.
    std::vector<char> too_many = area_with(header + std::string("M\0", 2) + bytes({255}) + std::string("-a\0", 3));
    cases.push_back({"a JVM option", too_many, tavrel::reserved_area_size});
    // The options end exactly at the final NUL: no byte is left for the argument count.
    std::vector<char> no_count(tavrel::reserved_area_size, 'y');
    // Eight bytes: the header, "M" with its NUL and an option count of 1. That option runs from
    // offset 8 through the 'y' bytes to the final NUL.
    std::memcpy(no_count.data(), (header + std::string("M\0", 2) + bytes({1})).data(), 8);
    no_count.back() = '\0';
    cases.push_back({"the argument count", no_count, tavrel::reserved_area_size});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BurnedInData record;
        std::optional<std::string> damage = tavrel::parse_block(c.area, record);
        // Must be fatal, because the next line reads `*damage`.
        ASSERT_TRUE(damage.has_value());
        EXPECT_EQ(*damage, std::string(c.what) + " runs past the end of the area (at offset " +
                               std::to_string(c.offset) + ")");
    }
}

TEST(Damage, ParseBlockReportsWithoutEndingTheProcess)
{
    std::vector<char> area = area_with(bytes({0, 0, 0x20, 0, 0}) + std::string("M\0", 2) + bytes({3}));
    // Leaves the header, "M" with its NUL, the count 3 and two fill bytes without a NUL. The first
    // option starts at offset 8 and can't end, which shows that the parser's bound is the size of
    // the vector it gets, not the constant reserved_area_size.
    area.resize(10);
    BurnedInData record;
    std::optional<std::string> damage = tavrel::parse_block(area, record);
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(*damage, "a JVM option runs past the end of the area (at offset 8)");
}

}  // namespace
