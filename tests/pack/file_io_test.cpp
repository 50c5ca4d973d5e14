// Outputs appear whole or not at all: atomic file writes keep the asked permission bits and
// leave no temporary file behind, and a staging directory vanishes unless it is committed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/pack/file_io.h"

namespace {

namespace fs = std::filesystem;

class FileIo : public testing::Test {
protected:

    // Directory order is unspecified, hence the sort. Dot files are listed too, so a temporary
    // file left behind shows up in the comparison whatever its name.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string content(const fs::path& path)
    {
        std::vector<char> bytes = tavrel::read_file(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Must be declared before dir: members are initialised in declaration order, and dir takes its
    // value from temp.
    tavrel::test::TempDir temp;
    const fs::path dir = temp.path();
};

TEST_F(FileIo, WritesContentWithExactlyTheAskedMode)
{
    // This mask would reduce 0751 to 0700 for a file created in the ordinary way, so the test
    // passes only if the mode is set regardless of the umask. The mask belongs to the whole
    // process, so it is put back right after the write.
    mode_t old_mask = umask(077);
    // The explicit length keeps the part after the NUL; without it the string would stop at
    // "bytes".
    std::string text("bytes\0with a NUL", 16);
    tavrel::write_file_atomically(dir / "out", text, 0751);
    umask(old_mask);
    EXPECT_EQ(content(dir / "out"), text);
    EXPECT_EQ(tavrel::file_mode(dir / "out"), 0751u);
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(FileIo, ReplacesAnExistingFile)
{
    // The temporary stream is closed at the end of the statement, so the old text is on disk
    // before the replacement. It is longer than "new", so overwriting in place without truncating
    // would leave a visible tail.
    std::ofstream(dir / "out") << "old content that is longer";
    tavrel::write_file_atomically(dir / "out", std::string("new"), 0644);
    EXPECT_EQ(content(dir / "out"), "new");
    EXPECT_EQ(entries(), std::vector<std::string>{"out"});
}

TEST_F(FileIo, AFailedWriteLeavesNothing)
{
    fs::create_directory(dir / "taken");  // a directory cannot be replaced by a file
    EXPECT_THROW(tavrel::write_file_atomically(dir / "taken", std::string("x"), 0644),
                 std::runtime_error);
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
    // Here the parent directory does not exist. The listing afterwards shows that the write did
    // not create it either.
    EXPECT_THROW(tavrel::write_file_atomically(dir / "missing" / "out", std::string("x"), 0644),
                 std::runtime_error);
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

TEST_F(FileIo, ReadFileRefusesWhatIsNotARegularFile)
{
    try {
        tavrel::read_file(dir / "absent");
        ADD_FAILURE() << "read a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "cannot open " + (dir / "absent").string() + ": No such file or directory");
    }
    try {
        // On Linux a directory can be opened for reading, so the refusal has to come from a check
        // of the file type and not from a failed open.
        tavrel::read_file(dir);
        ADD_FAILURE() << "read a directory";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), dir.string() + " is not a regular file");
    }
}

// The inner blocks matter, because removal happens in the destructor: the first ends without a
// commit and leaves nothing, the second commits and its directory must survive the destructor.
TEST_F(FileIo, StagingDirectoryIsRemovedUnlessCommitted)
{
    {
        tavrel::StagingDirectory staging(dir / "Sample.app");
        std::ofstream(staging.path() / "file") << "x";
        // The staging directory sits beside its target, so the two share a file system and a
        // rename can put it in place.
        EXPECT_EQ(staging.path().parent_path(), dir);
    }
    EXPECT_TRUE(entries().empty());
    {
        tavrel::StagingDirectory staging(dir / "Sample.app");
        std::ofstream(staging.path() / "file") << "new";
        staging.commit(false);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"Sample.app"});
    EXPECT_EQ(content(dir / "Sample.app" / "file"), "new");
}

TEST_F(FileIo, CommitReplacesANonEmptyDirectoryOnlyWhenAsked)
{
    fs::create_directory(dir / "Sample.app");
    std::ofstream(dir / "Sample.app" / "old") << "old";
    {
        tavrel::StagingDirectory staging(dir / "Sample.app");
        std::ofstream(staging.path() / "new") << "new";
        // The refused commit must leave the target alone, and the end of the block must still
        // remove the staging directory, since Sample.app is then the only entry.
        EXPECT_THROW(staging.commit(false), std::runtime_error);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"Sample.app"});
    EXPECT_TRUE(fs::exists(dir / "Sample.app" / "old"));
    {
        tavrel::StagingDirectory staging(dir / "Sample.app");
        std::ofstream(staging.path() / "new") << "new";
        // Replacing means swapping the whole directory, not merging into it: "old" is gone
        // afterwards, and no set-aside copy remains beside the new one.
        staging.commit(true);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"Sample.app"});
    EXPECT_FALSE(fs::exists(dir / "Sample.app" / "old"));
    EXPECT_EQ(content(dir / "Sample.app" / "new"), "new");
}

}  // namespace
