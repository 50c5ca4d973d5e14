// How show presents a burned block: the text for people and the JSON object for programs, with
// every byte of every string recoverable.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/config/block_encoding.h"
#include "launcher/config/reserved_area.h"
#include "tools/pack/burn.h"
#include "tools/pack/file_io.h"
#include "tools/pack/show.h"
#include "update_format/elf_file.h"

namespace {

// Content goes the whole way through encoding, burning into a copy of the test launcher's bytes
// and reading back, so the tests below see a block as show would find it in a real launcher.
tavrel::BurnedBlock burned(const tavrel::BlockContent& content)
{
    std::vector<char> launcher = tavrel::read_file(TAVREL_TEST_LAUNCHER);
    return tavrel::read_burned_block(tavrel::burn_block(launcher, tavrel::encode_block(content)));
}

TEST(Show, DescribesEveryField)
{
    // 0xE9 is 1110 1001 in binary: bits 0 and 3 have names here, and the top three, 0xe0, are
    // reported as ignored. A backslash is doubled so that an escaped tab, \x09, cannot be confused
    // with those four characters typed literally. The empty option keeps its numbered line.
    tavrel::BurnedBlock block =
        burned({0xE9, 32768, "org.sample.Main", {"-Dapp.dir=&&", "tab\there", ""}, {"back\\slash"}});
    EXPECT_EQ(tavrel::describe_block(block),
              "flags: 0xe9 (run_on_main_thread, aggressive_updates, ignored bits 0xe0)\n"
              "stack size: 32768 bytes\n"
              "main class: org.sample.Main\n"
              "JVM options: 3\n"
              "  1. -Dapp.dir=&&\n"
              "  2. tab\\x09here\n"
              "  3. \n"
              "arguments: 1\n"
              "  1. back\\\\slash\n");
    EXPECT_EQ(tavrel::describe_block(burned({0x00, 2097152, "", {}, {}})),
              "flags: 0x00 (none)\n"
              "stack size: 2097152 bytes\n"
              "main class: \n"
              "JVM options: 0\n"
              "arguments: 0\n");
}

TEST(Show, JsonCarriesEveryByteAsALatin1CodePoint)
{
    tavrel::BurnedBlock block =
        burned({0x1F, 8388608, "caf\xc3\xa9", {"-D\xff", "\"q\""}, {"\x01", ""}});
    EXPECT_EQ(tavrel::block_json(block),
              "{\"flags\":31,\"run_on_main_thread\":true,\"console_app\":true,\"unused_0x04\":true,"
              "\"aggressive_updates\":true,\"unused_0x10\":true,\"stack_size\":8388608,"
              "\"main_class\":\"caf\\u00c3\\u00a9\",\"jvm_options\":[\"-D\\u00ff\",\"\\\"q\\\"\"],"
              "\"app_args\":[\"\\u0001\",\"\"]}");
}

TEST(Show, RefusesAnUnburnedOrDamagedLauncher)
{
    std::vector<char> launcher = tavrel::read_file(TAVREL_TEST_LAUNCHER);
    try {
        tavrel::read_burned_block(launcher);
        ADD_FAILURE() << "read an unburned launcher";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no block has been burned into this launcher yet");
    }

    // Counts that claim more options than the area holds: the first option swallows the fill up
    // to the area's final NUL and the second has nowhere to start.
    std::vector<char> damaged = tavrel::burn_block(launcher, tavrel::encode_block({0, 2097152, "M", {}, {}}));
    std::size_t area = tavrel::find_reserved_area(damaged);
    // The offsets here are written by hand: the main class starts at 5 and takes two bytes with
    // its NUL, so the option count is at 7 and the first option at 8. If the layout moves, the
    // test stops here instead of damaging some other byte.
    ASSERT_EQ(std::memcmp(&damaged[area + 5], "M\0", 2), 0);
    damaged[area + 7] = static_cast<char>(255);
    damaged[area + 8] = '_';
    try {
        tavrel::read_burned_block(damaged);
        ADD_FAILURE() << "read a damaged block";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the burned-in block is damaged: a JVM option runs past the end "
                                   "of the area (at offset 16464)");
    }
}

}  // namespace
