// The loading of libarchive at the first extraction: every function bound from the real
// library, once per process from any thread, and a library that is missing or is not libarchive
// refused with one sentence that names it. This test program does not link libarchive.
#include "framework/src/archive_library.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using tavrel::update::archive_library;
using tavrel::update::ArchiveLoad;
using tavrel::update::load_archive_library;

TEST(ArchiveLibrary, BindsTheFunctionsOfTheInstalledLibarchive)
{
    const ArchiveLoad load = load_archive_library(tavrel::update::libarchive_name);
    ASSERT_NE(load.functions, nullptr) << load.error;
    EXPECT_EQ(load.error, "");
    // The bound functions are libarchive's own: a reader and a writer come and go through them.
    archive* reader = load.functions->read_new();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(load.functions->read_support_format_tar(reader), ARCHIVE_OK);
    EXPECT_EQ(load.functions->read_free(reader), ARCHIVE_OK);
    archive* writer = load.functions->write_disk_new();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(load.functions->write_disk_set_options(writer, ARCHIVE_EXTRACT_SECURE_NODOTDOT),
              ARCHIVE_OK);
    EXPECT_EQ(load.functions->write_free(writer), ARCHIVE_OK);
    // The product keeps the one table it loads for the process; this test loaded one of its own.
    delete load.functions;
}

TEST(ArchiveLibrary, LoadsOnceForTheProcessFromAnyThread)
{
    std::vector<ArchiveLoad> loads(8);
    std::vector<std::thread> threads;
    for (ArchiveLoad& load : loads) {
        threads.emplace_back([&load] { load = archive_library(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NE(loads.front().functions, nullptr) << loads.front().error;
    for (const ArchiveLoad& load : loads) {
        EXPECT_EQ(load.functions, loads.front().functions);
        EXPECT_EQ(load.error, "");
    }
    EXPECT_EQ(archive_library().functions, loads.front().functions);
}

TEST(ArchiveLibrary, RefusesALibraryThatIsMissingOrIsNotLibarchive)
{
    struct Case {
        const char* name;
        std::string error_start;
        std::string error_part;  // from the dynamic loader
    };
    const Case cases[] = {
        {"libtavrel-no-such-archive.so.13", "libtavrel-no-such-archive.so.13 could not be loaded: ",
         "libtavrel-no-such-archive.so.13: cannot open shared object file: No such file or directory"},
        // zlib loads, but has none of libarchive's functions.
        {"libz.so.1", "libz.so.1 could not be loaded: ", "undefined symbol: archive_read_new"},
    };
    for (const Case& c : cases) {
        const ArchiveLoad load = load_archive_library(c.name);
        EXPECT_EQ(load.functions, nullptr) << c.name;
        EXPECT_EQ(load.error.rfind(c.error_start, 0), 0u) << load.error;
        EXPECT_NE(load.error.find(c.error_part), std::string::npos) << load.error;
        EXPECT_EQ(load.error.find('\n'), std::string::npos) << load.error;
    }
}

}  // namespace
