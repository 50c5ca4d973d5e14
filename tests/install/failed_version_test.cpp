// The record of a version that failed to start: where it lives (beside the update trust
// record), its atomic writing and its reading, and which offers it holds back.
#include "install/failed_version.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "framework/src/feed_check.h"
#include "tests/install/test_archive.h"
#include "update_format/trust.h"

namespace {

namespace fs = std::filesystem;
using tavrel::install::failed_version_path;
using tavrel::install::remember_failed_version;
using tavrel::install::remembered_failed_version;
using tavrel::test::TempDir;

// Both paths are computed from the same identifier and environment values, so a change to either
// rule that parts the two files, or lets one have a path without the other, fails here.
TEST(FailedVersion, LivesBesideTheTrustRecord)
{
    struct Case {
        const char* identifier;
        const char* xdg_state_home;
        const char* home;
        std::optional<fs::path> path;
    };
    // A state folder that is unset, empty or relative gives way to .local/state under the home
    // folder, and without an absolute home there is no path at all. The last four identifiers are
    // refused even though both folders are good, since each is joined into the path as a folder
    // name.
    const Case cases[] = {
        {"org.example.app", "/state", "/home/u",
         fs::path("/state/tavrel/org.example.app/failed-version")},
        {"org.example.app", "relative", "/home/u",
         fs::path("/home/u/.local/state/tavrel/org.example.app/failed-version")},
        {"org.example.app", nullptr, "/home/u",
         fs::path("/home/u/.local/state/tavrel/org.example.app/failed-version")},
        {"org.example.app", nullptr, nullptr, std::nullopt},
        {"org.example.app", "", "relative", std::nullopt},
        {"../escape", "/state", "/home/u", std::nullopt},
        {".hidden", "/state", "/home/u", std::nullopt},
        {"a/b", "/state", "/home/u", std::nullopt},
        {"", "/state", "/home/u", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::optional<fs::path> path = failed_version_path(c.identifier, c.xdg_state_home, c.home);
        EXPECT_EQ(path, c.path);
        std::string problem;
        const std::optional<fs::path> trust =
            tavrel::trust::trust_record_path(c.identifier, c.xdg_state_home, c.home, problem);
        // Stops the test on a mismatch, because the check below dereferences `trust` whenever
        // `path` is set.
        ASSERT_EQ(trust.has_value(), path.has_value());
        if (path) {
            EXPECT_EQ(path->parent_path(), trust->parent_path());
        }
    }
}

TEST(FailedVersion, IsWrittenWholeInAPrivateFolderAndReadBack)
{
    TempDir tmp;
    const fs::path record = tmp.path() / "state/tavrel/org.example.app/failed-version";
    // Neither the record nor its folders exist yet: reading gives no version instead of throwing,
    // and the first write has to create the whole chain of folders.
    EXPECT_EQ(remembered_failed_version(record), std::nullopt);
    remember_failed_version(record, "1.0.2");
    EXPECT_EQ(remembered_failed_version(record), "1.0.2");
    EXPECT_EQ(tavrel::test::read_text(record), "version=1.0.2\n");
    struct stat folder{};
    ASSERT_EQ(stat(record.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    remember_failed_version(record, "1.0.3b1");
    EXPECT_EQ(remembered_failed_version(record), "1.0.3b1");
    // Nothing but the record is left in its folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(record.parent_path()), fs::directory_iterator()), 1);
    // A line break in the version would add a second key line to the record. Both bad values are
    // rejected by an exception, and the stored 1.0.3b1 must survive them.
    EXPECT_THROW(remember_failed_version(record, "1.0\nversion=9"), std::invalid_argument);
    EXPECT_THROW(remember_failed_version(record, ""), std::invalid_argument);
    EXPECT_EQ(remembered_failed_version(record), "1.0.3b1");
}

TEST(FailedVersion, ARecordThatIsNotOneNamesNoVersion)
{
    TempDir tmp;
    for (const std::string& text : {std::string(""), std::string("version=\n"),
                                    std::string("version=1.0"), std::string("1.0\n"),
                                    std::string("version=1.0\nversion=2.0\n"),
                                    "version=" + std::string(300, '1') + "\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(remembered_failed_version(tmp.write("failed-version", text)), std::nullopt);
    }
    // A link in the record's place is not followed.
    const std::string target = tmp.write("elsewhere", "version=1.0\n");
    fs::create_symlink(target, tmp.path() / "linked");
    EXPECT_EQ(remembered_failed_version(tmp.path() / "linked"), std::nullopt);
    // Neither a folder nor a FIFO is read, and a FIFO holds nothing up, with a writer that
    // never writes or without one.
    fs::create_directory(tmp.path() / "folder");
    EXPECT_EQ(remembered_failed_version(tmp.path() / "folder"), std::nullopt);
    const fs::path fifo = tmp.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(remembered_failed_version(fifo), std::nullopt);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(remembered_failed_version(fifo), std::nullopt);
    close(writer);
}

TEST(FailedVersion, HoldsBackOnlyTheVersionThatFailed)
{
    struct Case {
        const char* offered;                 // none: the check found no update
        std::optional<std::string> failed;   // the record's version
        bool held_back;
    };
    // Equality decides, not order: an offer on either side of the failed version goes through.
    const Case cases[] = {
        {"1.0.2", "1.0.2", true},
        {"1.0.2", "1.0.2.0", true},  // the same version, as versions compare
        {"1.0.3", "1.0.2", false},   // newer than the one that failed
        {"1.0.2", "1.0.3", false},   // the feed went back to an older one
        {"1.0.2", std::nullopt, false},
        {nullptr, "1.0.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offered ? c.offered : "(none)") + " / " + c.failed.value_or("(none)"));
        tavrel::update::CheckOutcome outcome;
        // Without an offer `update` stays empty, and a remembered failure then has nothing to hold
        // back.
        if (c.offered) {
            outcome.update.emplace();
            outcome.update->version = c.offered;
        }
        EXPECT_EQ(tavrel::update::offers_failed_version(outcome, c.failed), c.held_back);
    }
}

}  // namespace
