// The Info.plist reader: the top-level values of XML and binary files alike, and the files it
// refuses, each with the words that say why, before libplist ever builds a tree from them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "info_plist/info_plist.h"
#include "info_plist/keys.h"
#include "info_plist/linked_plist.h"
#include "tests/framework/test_files.h"
#include "tests/info_plist/plist_bytes.h"

namespace {

using tavrel::info_plist::ReadResult;
using tavrel::info_plist::Value;

constexpr tavrel::info_plist::LoadBinaryReader linked = tavrel::info_plist::linked_libplist;

// A dictionary with a value of every kind the reader tells apart, and a key it does not read,
// in both file forms.
std::vector<std::string> sample_files()
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("1.2.3"));
    plist_dict_set_item(dict, "TavrelCheckInterval", plist_new_uint(60));
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_real(1.5));
    plist_dict_set_item(dict, "CFBundleName", plist_new_string("caf\u00e9"));
    plist_dict_set_item(dict, "CFBundleExecutable", plist_new_bool(1));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("inside"));
    plist_dict_set_item(dict, "CFBundleIdentifier", list);
    plist_dict_set_item(dict, "Unknown", plist_new_string("not read"));
    std::vector<std::string> files = {tavrel::test::xml_of(dict), tavrel::test::binary_of(dict)};
    plist_free(dict);
    return files;
}

TEST(InfoPlist, ReadsTheValuesOfTheKnownKeysInXmlAndBinaryAlike)
{
    for (const std::string& bytes : sample_files()) {
        const ReadResult read = tavrel::info_plist::parse(bytes, linked);
        ASSERT_TRUE(read.plist) << read.problem;
        EXPECT_EQ(read.problem, "");
        const auto& plist = *read.plist;
        EXPECT_EQ(plist.values.size(), 6u);
        EXPECT_EQ(tavrel::info_plist::string_value(plist, "CFBundleVersion"), "1.2.3");
        EXPECT_EQ(tavrel::info_plist::string_value(plist, "CFBundleName"), "caf\u00e9");
        EXPECT_EQ(tavrel::info_plist::string_value(plist, "TavrelCheckInterval"), std::nullopt);
        EXPECT_EQ(tavrel::info_plist::string_value(plist, "TavrelFeedURL"), std::nullopt);
        ASSERT_NE(tavrel::info_plist::find(plist, "TavrelCheckInterval"), nullptr);
        EXPECT_EQ(*tavrel::info_plist::find(plist, "TavrelCheckInterval"), Value(std::uint64_t{60}));
        EXPECT_EQ(*tavrel::info_plist::find(plist, "CFBundleShortVersionString"), Value(1.5));
        EXPECT_EQ(*tavrel::info_plist::find(plist, "CFBundleExecutable"), Value(true));
        EXPECT_EQ(tavrel::info_plist::string_value(plist, "CFBundleExecutable"), std::nullopt);
        EXPECT_EQ(*tavrel::info_plist::find(plist, "CFBundleIdentifier"), Value());
        EXPECT_EQ(tavrel::info_plist::find(plist, "TavrelFeedURL"), nullptr);
        // The reader never read it, so asking for it can only be a mistake of the caller's.
        EXPECT_THROW(tavrel::info_plist::string_value(plist, "Unknown"), std::logic_error);
    }
}

// libplist asserts, and so ends the process, when it hands out a dictionary key that holds a
// NUL byte; the reader asks for its keys by name and never has it hand one out.
TEST(InfoPlist, AKeyWithANulByteIsNoHarm)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("2.0"));
    plist_dict_set_item(dict, "Other", plist_new_string("x"));
    std::string bytes = tavrel::test::binary_of(dict);
    plist_free(dict);
    // Make the second key "O\0her" in place: the binary form keeps its length apart.
    const std::size_t at = bytes.find("Other");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 1] = '\0';
    const ReadResult read = tavrel::info_plist::parse(bytes, linked);
    ASSERT_TRUE(read.plist) << read.problem;
    EXPECT_EQ(tavrel::info_plist::string_value(*read.plist, "CFBundleVersion"), "2.0");
}

TEST(InfoPlist, RefusedFilesSayWhy)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string problem;
    };
    const std::string deep_problem = "nests deeper than 32 levels";
    const std::vector<Case> cases = {
        {"empty", "", "is empty"},
        {"text", "not a plist", "is not a property list"},
        {"cut short", "<plist><dict><key>", "is not a property list"},
        {"array at the top",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>CFBundleVersion</string>"
         "</array></plist>",
         "holds no dictionary at its top"},
        {"larger than 1 MiB", "<plist><dict>" + std::string(1024 * 1024, ' ') + "</dict></plist>",
         "is larger than 1048576 bytes"},
        // The file that overflowed the stack of libplist's recursive free: 200,000 nested arrays,
        // as XML (3 MB, so its size gives it away first) and in the smallest binary layout.
        {"200,000 nested XML arrays", tavrel::test::nested_xml_arrays(200000),
         "is larger than 1048576 bytes"},
        {"69,000 nested XML arrays within 1 MiB", tavrel::test::nested_xml_arrays(69000), deep_problem},
        {"100,000 nested binary arrays", tavrel::test::nested_binary_arrays(100000), deep_problem},
        {"deepest XML read plus one", tavrel::test::nested_xml_arrays(31), deep_problem},
        {"deepest binary read plus one", tavrel::test::nested_binary_arrays(33), deep_problem},
        // Twenty levels of arrays that each hold the next twice: a thousand bytes that libplist
        // would build into a million values.
        {"shared objects", tavrel::test::nested_binary_arrays(20, 2), "holds more than 100000 values"},
        {"reference cycle", tavrel::test::binary_arrays({{1}, {0}}), "is not a property list"},
        {"reference out of range", tavrel::test::binary_arrays({{7}}), "is not a property list"},
        {"binary cut short", tavrel::test::binary_arrays({{1}, {}}).substr(0, 30), "is not a property list"},
    };
    for (const Case& c : cases) {
        const ReadResult read = tavrel::info_plist::parse(c.bytes, linked);
        EXPECT_FALSE(read.plist) << c.name;
        EXPECT_EQ(read.problem, c.problem) << c.name;
    }
}

TEST(InfoPlist, DeepestNestingIsRead)
{
    // 32 levels: plist, dict and 30 arrays; a top array with 31 more below it.
    const ReadResult xml = tavrel::info_plist::parse(tavrel::test::nested_xml_arrays(30), linked);
    ASSERT_TRUE(xml.plist) << xml.problem;
    EXPECT_EQ(tavrel::info_plist::string_value(*xml.plist, "CFBundleVersion"), "1.0");
    // Binary arrays make no dictionary, but they pass the measure and reach libplist.
    EXPECT_EQ(tavrel::info_plist::parse(tavrel::test::nested_binary_arrays(32), linked).problem,
              "holds no dictionary at its top");
}

TEST(InfoPlist, ReadsAFileAndSaysWhyItCannot)
{
    tavrel::test::TempDir dir;
    const std::string path = dir.write("Info.plist", tavrel::test::nested_xml_arrays(2));
    const ReadResult read = tavrel::info_plist::read_file(path, linked);
    ASSERT_TRUE(read.plist) << read.problem;
    EXPECT_EQ(tavrel::info_plist::string_value(*read.plist, tavrel::info_plist::bundle_version_key),
              "1.0");

    EXPECT_EQ(tavrel::info_plist::read_file((dir.path() / "absent.plist").string(), linked).problem,
              "cannot be opened: No such file or directory");
    EXPECT_EQ(tavrel::info_plist::read_file(dir.path().string(), linked).problem,
              "cannot be read: Is a directory");
    EXPECT_EQ(tavrel::info_plist::read_file(dir.write("big.plist", std::string(3 * 1024 * 1024, 'x')), linked)
                  .problem,
              "is larger than 1048576 bytes");
}

// In the file's place a FIFO (with or without a writer that never writes) or a device: refused
// at once, where an open or a read would have waited for data that never comes.
TEST(InfoPlist, AFileThatIsNotRegularIsRefusedWithoutWaiting)
{
    tavrel::test::TempDir dir;
    const std::string fifo = (dir.path() / "fifo.plist").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string device = (dir.path() / "device.plist").string();
    std::filesystem::create_symlink("/dev/zero", device);

    EXPECT_EQ(tavrel::info_plist::read_file(fifo, linked).problem, "is not a regular file");
    EXPECT_EQ(tavrel::info_plist::read_file(device, linked).problem, "is not a regular file");
    // Held open for reading and writing here, the FIFO has a writer that never writes.
    const int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0) << std::strerror(errno);
    EXPECT_EQ(tavrel::info_plist::read_file(fifo, linked).problem, "is not a regular file");
    close(held);
}

}  // namespace
