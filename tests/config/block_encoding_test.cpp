// The block encoder against the launcher's own parser: every case is encoded, read back with
// the bounded parser and compared field by field; a few byte layouts are compared literally.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/config/block_encoding.h"
#include "launcher/config/burned_in_data.h"
#include "launcher/config/reserved_area.h"

namespace {

using tavrel::BlockContent;
using tavrel::BurnedInData;
using tavrel::encode_block;

// A reserved area as a built launcher holds it, with `block` burned at its start.
std::vector<char> area_with(const std::vector<char>& block)
{
    // The copy has no bounds check and the last byte is overwritten after it, so `block` may be at
    // most reserved_area_size - 1 bytes long, the same limit that encode_block enforces in the
    // BlockLimits tests.
    std::vector<char> area(tavrel::reserved_area_size, tavrel::reserved_area_fill);
    std::memcpy(area.data(), block.data(), block.size());
    area.back() = '\0';
    return area;
}

std::vector<char> bytes(const std::string& text)
{
    // Takes the string's whole length, so NUL bytes inside it survive; a caller that passes a
    // literal has to give its length, or the text would end at the first NUL.
    return std::vector<char>(text.begin(), text.end());
}

std::string refusal(const BlockContent& content)
{
    // An empty result means that encode_block accepted the content, so a comparison with an
    // expected message also fails when nothing was thrown. An exception of another type passes
    // through and fails the test itself.
    try {
        encode_block(content);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

struct RoundTripCase {
    // Becomes part of the test's name through the generator at the end of
    // INSTANTIATE_TEST_SUITE_P, so it must be unique among the cases and made of letters and
    // digits.
    const char* name;
    BlockContent content;
};

std::vector<std::string> many(std::size_t count, const std::string& prefix)
{
    std::vector<std::string> list;
    // many(3, "a") gives a0, a1, a2: the elements differ, so a lost or swapped one shows when the
    // lists are compared.
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(prefix + std::to_string(i));
    return list;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ParserReadsBackEveryField)
{
    const BlockContent& content = GetParam().content;
    std::vector<char> block = encode_block(content);
    ASSERT_EQ(block.back(), '\0');  // the argument count 0 or the NUL of the last argument

    std::vector<char> area = area_with(block);
    BurnedInData record;
    std::optional<std::string> damage = tavrel::parse_block(area, record);
    // The message is evaluated only when the assertion fails, so `*damage` is not read from an
    // empty optional.
    ASSERT_FALSE(damage.has_value()) << *damage;
    EXPECT_EQ(record.run_on_main_thread, (content.flags & 0x01) != 0);
    EXPECT_EQ(record.console_app, (content.flags & 0x02) != 0);
    EXPECT_EQ(record.flag_bit2, (content.flags & 0x04) != 0);
    EXPECT_EQ(record.aggressive_updates, (content.flags & 0x08) != 0);
    EXPECT_EQ(record.flag_bit4, (content.flags & 0x10) != 0);
    // Bits 0x20 to 0x80 have no field in the comparisons above, so the raw byte shows that the
    // encoder keeps them. The cast matters where char is signed: 0xE0 would read as -32.
    EXPECT_EQ(static_cast<unsigned char>(block[0]), content.flags);
    EXPECT_EQ(record.stack_size, content.stack_size);
    EXPECT_EQ(record.main_class, content.main_class);
    EXPECT_EQ(record.jvm_options, content.jvm_options);
    EXPECT_EQ(record.app_args, content.app_args);

    // The block alone, without the fill after it, must also be complete.
    BurnedInData alone;
    EXPECT_FALSE(tavrel::parse_block(block, alone).has_value());
}

// The cases sit at the edges of the format. 0xE0 sets just the bits without a field and 0x1F the
// five with one; 0xFFFFFFFF would expose a sign error in the stack size; 255 is the largest count
// that one byte can hold. Empty strings still count as elements, and `&&` comes back as written,
// since neither the encoder nor the parser expands it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    testing::Values(
        RoundTripCase{"Flags00", {0x00, 2097152, "org.sample.Main", {"-Xmx64m"}, {"--open"}}},
        RoundTripCase{"FlagsE0", {0xE0, 2097152, "org.sample.Main", {}, {}}},
        RoundTripCase{"Flags1F", {0x1F, 2097152, "org.sample.Main", {}, {}}},
        RoundTripCase{"Flags14", {0x14, 2097152, "org.sample.Main", {}, {}}},
        RoundTripCase{"Stack2MiB", {0x00, 0x00200000, "M", {}, {}}},
        RoundTripCase{"Stack8MiB", {0x00, 0x00800000, "M", {}, {}}},
        RoundTripCase{"Stack32KiB", {0x00, 0x00008000, "M", {}, {}}},
        RoundTripCase{"StackAllBytesHigh", {0x00, 0xFFFFFFFF, "M", {}, {}}},
        RoundTripCase{"ZeroCounts", {0x00, 2097152, "org.sample.Main", {}, {}}},
        RoundTripCase{"NoOptionsSomeArguments", {0x00, 2097152, "M", {}, {"a", "b"}}},
        RoundTripCase{"EmptyStrings", {0x00, 2097152, "M", {"", "-Dx", ""}, {"", ""}}},
        RoundTripCase{"EmptyMainClass", {0x02, 2097152, "", {"-Dx"}, {"y"}}},
        RoundTripCase{"Placeholders", {0x00, 2097152, "M", {"-Dapp.dir=&&", "&&", "&&&", "a&&b&&"}, {"&&"}}},
        RoundTripCase{"NonAsciiBytes", {0x00, 2097152, "caf\xc3\xa9", {"-D\xff\x80\x01"}, {"\x7f\xfe"}}},
        RoundTripCase{"MaxOptions", {0x00, 2097152, "M", many(255, "-Dopt"), {}}},
        RoundTripCase{"MaxArguments", {0x00, 2097152, "M", {}, many(255, "arg")}}),
    [](const testing::TestParamInfo<RoundTripCase>& param_info) { return param_info.param.name; });

TEST(BlockLayout, FieldsFollowEachOtherWithoutGaps)
{
    // 5 header bytes, 4 for "a.B", a count, 3 for "-X" and a zero count make 14. The literal is
    // split because a hex escape takes in every hex digit after it: "\x00a" would be one
    // character.
    EXPECT_EQ(encode_block({0x14, 2097152, "a.B", {"-X"}, {}}),
              bytes(std::string("\x14\x00\x20\x00\x00" "a.B\0" "\x01" "-X\0" "\x00", 14)));
    // 32768 is 0x00008000, high byte first. The empty main class and the empty first argument are
    // a lone NUL each, which gives 5 + 1 + 1 + 1 + 1 + 2 = 11 bytes.
    EXPECT_EQ(encode_block({0x00, 32768, "", {}, {"", "z"}}),
              bytes(std::string("\x00\x00\x00\x80\x00" "\0" "\x00" "\x02" "\0" "z\0", 11)));
    EXPECT_EQ(encode_block({0x0B, 8388608, "M", {}, {}}),
              bytes(std::string("\x0B\x00\x80\x00\x00" "M\0" "\x00" "\x00", 9)));
}

TEST(BlockLayout, TheShippedExample)
{
    // The block a packaged application ships with: a 14-character main class, 13 options, the
    // tenth a class path of 42 jars that is 1,267 bytes long, and no arguments.
    std::string class_path;
    // A jar name has 8 + 3 + 1 + 10 + 4 = 26 characters, or 27 from the 35th on: 34 * 26 + 8 * 27
    // = 1100. The prefixes add 3 + 41 * 4 = 167, together 1267. Numbering from 100 keeps the
    // number at three digits.
    for (int i = 0; i < 42; ++i) {
        std::string jar = "library-" + std::to_string(100 + i) + "-" +
                          std::string(i < 34 ? 10 : 11, 'x') + ".jar";
        class_path += (i == 0 ? "&&/" : ":&&/") + jar;
    }
    ASSERT_EQ(class_path.size(), 1267u);
    BlockContent shipped{0x14, 2097152, "org.sample.App",
                         {"-Dapp.dir=&&", "-Dapp.displayName=Sample Application",
                          "-Dapp.fsname=sample-application",
                          "-Dapp.repositoryUrl=updates.example.com/sample", "-Dapp.revision=0",
                          "-Dapp.vendor=Example Vendor Ltd.", "-Dapp.version=9.1",
                          "-Djava.net.useSystemProxies=true", "-Dpicocli.ansi=tty",
                          "-Djava.class.path=" + class_path,
                          "-Djava.library.path=&&/../runtime/Contents/Home/lib:&&",
                          "-Dfile.encoding=UTF-8", "-XX:+DisableAttachMechanism"},
                         {}};
    std::vector<char> block = encode_block(shipped);
    // 5 header bytes, 15 for the main class with its NUL, the option count, 1640 for the options
    // with their NULs and the argument count. The option count is therefore at offset 20 and the
    // argument count at 1661.
    ASSERT_EQ(block.size(), 1662u);
    EXPECT_EQ(bytes(std::string(block.begin(), block.begin() + 5)),
              bytes(std::string("\x14\x00\x20\x00\x00", 5)));
    EXPECT_EQ(std::string(block.begin() + 5, block.begin() + 20), std::string("org.sample.App\0", 15));
    EXPECT_EQ(block[20], 13);
    EXPECT_EQ(block[1661], 0);

    std::vector<char> area = area_with(block);
    // The fill starts right behind the block and runs to the byte before the area's final NUL at
    // 16463, so the area is 16464 bytes long.
    EXPECT_EQ(area[1662], '_');
    EXPECT_EQ(area[16462], '_');
    EXPECT_EQ(area[16463], '\0');
    BurnedInData record;
    ASSERT_FALSE(tavrel::parse_block(area, record).has_value());
    // 0x14 is 0x10 + 0x04, the bits of these two fields.
    EXPECT_TRUE(record.flag_bit2);
    EXPECT_TRUE(record.flag_bit4);
    EXPECT_FALSE(record.run_on_main_thread || record.console_app || record.aggressive_updates);
    EXPECT_EQ(record.main_class, "org.sample.App");
    EXPECT_EQ(record.jvm_options, shipped.jvm_options);
    EXPECT_TRUE(record.app_args.empty());
}

TEST(BlockLimits, ABlockMayFillTheAreaUpToItsFinalNul)
{
    // 5 header bytes, the main class and its NUL, two zero counts.
    BlockContent fits{0, 2097152, std::string(16455, 'a'), {}, {}};
    EXPECT_EQ(encode_block(fits).size(), 16463u);
    // One more byte would need the place of the area's final NUL, so the block is refused although
    // its length equals the area's.
    fits.main_class += 'a';
    EXPECT_EQ(refusal(fits), "the block is 16464 bytes long, but the launcher's area holds at most 16463");
}

// A count of 256 would wrap to 0 in its single byte. A NUL inside a string would end it early and
// shift what follows: "a\0b" would read back as "a", with the 'b' taken as an option count of 98.
TEST(BlockLimits, RefusesWhatTheParserCouldNotReadBack)
{
    EXPECT_EQ(refusal({0, 2097152, "M", many(256, "-D"), {}}),
              "a block holds at most 255 JVM options, not 256");
    EXPECT_EQ(refusal({0, 2097152, "M", {}, many(256, "a")}),
              "a block holds at most 255 arguments, not 256");
    EXPECT_EQ(refusal({0, 2097152, std::string("a\0b", 3), {}, {}}),
              "the main class holds a NUL byte, which a block cannot carry");
    EXPECT_EQ(refusal({0, 2097152, "M", {std::string("-D\0", 3)}, {}}),
              "a JVM option holds a NUL byte, which a block cannot carry");
    EXPECT_EQ(refusal({0, 2097152, "M", {}, {std::string("\0", 1)}}),
              "an argument holds a NUL byte, which a block cannot carry");
    // 5 header bytes, 2 for "M", a count, 20001 for the option with its NUL and a zero count:
    // 20010.
    EXPECT_EQ(refusal({0, 2097152, "M", {std::string(20000, 'x')}, {}}),
              "the block is 20010 bytes long, but the launcher's area holds at most 16463");
}

}  // namespace
