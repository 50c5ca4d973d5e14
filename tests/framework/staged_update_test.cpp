// The record of a version staged ahead of its Install: a table of what may happen to the staged
// sibling or its record between the staging and the Install, each found usable only when the
// record names exactly the item and the tree is as it was sealed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/src/staged_update.h"
#include "install/staging.h"
#include "tests/support/temp_dir.h"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

// Binary mode gives the bytes back as they lie on disk. A path that cannot be opened yields an
// empty string and no error.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates in place, so an existing file keeps its inode and mode. The stream is a temporary, so
// its bytes are flushed and the file closed before the function returns.
void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns once the clock that stamps changes to files has moved on from now: a change made
// after that carries another change time than anything made before it.
void wait_for_the_file_clock_to_tick()
{
    // The coarse clock stands still between kernel ticks, so its first new reading marks the tick.
    // A tick lasts milliseconds at most, so spinning is cheap.
    timespec start{};
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    for (timespec now = start; now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec;)
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
}

// Changes the middle byte of `path` and gives the file back its modification time: only its
// change time then tells.
void change_one_byte(const fs::path& path)
{
    // The times must be read before the write, which replaces them. `path` must not be empty: for
    // the 4096 bytes of app.jar, byte 2048 turns from 'j' to 'k' and the size stays the same.
    struct stat status{};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    std::string text = read_text(path);
    text[text.size() / 2] ^= 1;
    write_text(path, text);
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // Setting the times moves the change time to the present, and no call can set that back.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets an installed bundle, a staged sibling beside it and a cache folder for the
// record. The table below also calls SetUp and TearDown by hand, so both must bear being run
// repeatedly in one test.
class StagedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "apps" / "App.app" / "Contents");
        fs::create_directories(staging / "Contents" / "Resources");
        write_text(staging / "Contents" / "Info.plist", "<plist>1.0.2</plist>\n");
        write_text(staging / "Contents" / "Resources" / "app.jar", std::string(4096, 'j'));
        // The target is relative to the link's own folder, so the link resolves inside the staged
        // tree.
        fs::create_symlink("app.jar", staging / "Contents" / "Resources" / "current.jar");
        fs::create_directories(cache);
        // The run of 64 'a' is also the stem of the name in `record`; change the two together.
        item = {dir.path() / "apps" / "App.app", "org.example.app", "1.0.1", "1.0.2",
                std::string(64, 'a'), std::string(64, 'b')};
    }
    // A successful find_staged leaves the staging held by this process. Without the release, that
    // hold would last into the next row or test.
    void TearDown() override { install::release_staging(); }

    // Must stay the first member: the paths below are initialised from it, in the order of
    // declaration.
    test::TempDir dir;
    const fs::path staging = dir.path() / "apps" / ".App.app.install-abc123";
    const fs::path cache = dir.path() / "cache";
    const fs::path record = cache / (std::string(64, 'a') + ".staged");
    StagedItem item;
};

TEST_F(StagedUpdate, FindsTheStagedVersionOnlyForItsItemAndAsItWasSealed)
{
    struct Case {
        const char* name;
        // Gets the item that will be asked for, so a row can alter either the disk or the
        // question.
        std::function<void(StagedItem&)> between;  // what happens after the record is written
        bool recorded;
        const char* problem;  // part of the reason it is not used; "" when usable
    };
    const fs::path jar = staging / "Contents" / "Resources" / "app.jar";
    const Case cases[] = {
        {"nothing", [](StagedItem&) {}, true, ""},
        {"one byte of a file changed, its modification time restored",
         [&](StagedItem&) { change_one_byte(jar); }, true, "has changed since it was checked"},
        {"a file added", [&](StagedItem&) { write_text(staging / "Contents" / "extra", "x"); }, true,
         "has changed since it was checked"},
        {"a file removed", [&](StagedItem&) { fs::remove(jar); }, true, "has changed since it was checked"},
        {"a mode changed", [&](StagedItem&) { fs::permissions(jar, fs::perms(0600)); }, true,
         "has changed since it was checked"},
        {"a link pointed elsewhere",
         [&](StagedItem&) {
             fs::remove(staging / "Contents" / "Resources" / "current.jar");
             // The new target exists too, so the row tests a changed link and not a dangling one.
             fs::create_symlink("../Info.plist", staging / "Contents" / "Resources" / "current.jar");
         },
         true, "has changed since it was checked"},
        {"the folder gone", [&](StagedItem&) { fs::remove_all(staging); }, true, "is gone or held"},
        {"another version offered", [](StagedItem& offered) { offered.version = "1.0.3"; }, true,
         "staged for another version or bundle"},
        {"another manifest", [](StagedItem& offered) { offered.manifest_sha256 = std::string(64, 'c'); },
         true, "staged for another version or bundle"},
        {"another running version", [](StagedItem& offered) { offered.running_version = "1.0.0"; }, true,
         "staged for another version or bundle"},
        {"another bundle", [&](StagedItem& offered) { offered.bundle = dir.path() / "apps" / "Other.app"; },
         true, "another form"},
        {"the record names a folder that is no sibling",
         [&](StagedItem&) {
             std::string text = read_text(record);
             // 23 is the length of the name searched for. The new name starts with two dots, so it
             // no longer begins as a staged sibling of App.app does.
             text.replace(text.find(".App.app.install-abc123"), 23, "..App.app.install-abc1");
             write_text(record, text);
         },
         true, "another form"},
        {"the record is a link to a good record",
         [&](StagedItem&) {
             // The content reached through the link is still the good record, so only the link
             // itself can cause the refusal.
             fs::rename(record, cache / "kept");
             fs::create_symlink(cache / "kept", record);
         },
         true, "no file of this user"},
        {"the record is gone", [&](StagedItem&) { fs::remove(record); }, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: release the hold, remove the old tree, then build a new one. SetUp
        // makes the temporary directory again as well, since remove_all took it away.
        TearDown();
        fs::remove_all(dir.path());
        SetUp();
        write_staged_record(cache, item, staging);
        // Without the wait, a change could carry the same change time as the sealed tree, and the
        // one-byte row has no other trace to show.
        wait_for_the_file_clock_to_tick();
        StagedItem offered = item;
        c.between(offered);
        const StagedFind found = find_staged(cache, offered);
        EXPECT_EQ(found.recorded, c.recorded);
        // An empty problem covers two cases: a usable staging, and no record at all, where both
        // the path and the hold are empty.
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(found.problem, "");
            EXPECT_EQ(found.staging, c.recorded ? staging : fs::path());
            EXPECT_EQ(install::held_staging(), found.staging);
        } else {
            EXPECT_NE(found.problem.find(c.problem), std::string::npos) << found.problem;
        }
    }
}

TEST_F(StagedUpdate, IsNotUsedWhileAnotherProcessHoldsIt)
{
    write_staged_record(cache, item, staging);
    // flock locks belong to the open file description, so a second open in this same process
    // conflicts just as another process's would.
    const int other = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    const StagedFind found = find_staged(cache, item);
    EXPECT_NE(found.problem.find("held by another process"), std::string::npos) << found.problem;
    EXPECT_EQ(install::held_staging(), fs::path());
    close(other);
    // Closing the only descriptor dropped the lock. The earlier refusal removed neither record nor
    // staging, so the same lookup now succeeds.
    EXPECT_EQ(find_staged(cache, item).problem, "");
}

}  // namespace
}  // namespace tavrel::update
