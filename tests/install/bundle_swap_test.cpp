// The swap of a staged version and the first start after it: the exchange, the marker that the
// first start holds, the rollback when a first start died before the main method, and the
// clean-up of siblings. Deaths are real: a child process takes the first start and ends.
#include "install/bundle_swap.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/install/test_archive.h"

namespace {

namespace fs = std::filesystem;
using tavrel::install::begin_start;
using tavrel::install::confirm_first_start;
using tavrel::install::create_staging_sibling;
using tavrel::install::exchange_folders;
using tavrel::install::FirstStart;
using tavrel::install::remove_stale_siblings;
using tavrel::install::roll_back;
using tavrel::install::seal_staged_bundle;
using tavrel::test::make_bundle;
using tavrel::test::read_text;
using tavrel::test::TempDir;
using State = FirstStart::State;

// Runs `body` in a child process and returns its exit status; the child ends with _exit, so
// that it releases what it holds the way a killed process does.
template <typename Body>
int in_child(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Swap : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle_ = tmp_.path() / "App.app";
        make_bundle(bundle_, "org.example.app", "1.0");
        staging_ = create_staging_sibling(bundle_);
        make_bundle(staging_, "org.example.app", "2.0");
    }
    std::string version_at(const fs::path& bundle) const
    {
        return read_text(bundle / "Contents/Resources/app.jar");
    }
    fs::path marker() const { return bundle_ / "Contents/.tavrel-first-start"; }

    TempDir tmp_;
    fs::path bundle_;
    fs::path staging_;
};

TEST_F(Swap, StagingIsAHiddenSiblingAndTheExchangeKeepsThePreviousVersionThere)
{
    EXPECT_EQ(staging_.parent_path(), bundle_.parent_path());
    EXPECT_TRUE(staging_.filename().string().starts_with(".App.app.install-"));
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    EXPECT_EQ(version_at(bundle_), "jar 2.0");
    EXPECT_EQ(version_at(staging_), "jar 1.0");
    EXPECT_EQ(read_text(marker()), "previous=" + staging_.filename().string() + "\n");
    EXPECT_TRUE(tavrel::install::marker_names(bundle_, staging_));
    EXPECT_FALSE(tavrel::install::marker_names(bundle_, bundle_.parent_path() / ".App.app.install-other"));
}

TEST_F(Swap, FirstStartThatReachesMainKeepsTheNewVersionAndFreesThePrevious)
{
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    const FirstStart start = begin_start(bundle_);
    EXPECT_EQ(start.state, State::first_attempt);
    EXPECT_EQ(start.previous, staging_);
    // A second process starting meanwhile neither rolls back nor takes the marker.
    EXPECT_EQ(in_child([&] { return static_cast<int>(begin_start(bundle_).state); }),
              static_cast<int>(State::attempt_in_progress));
    EXPECT_EQ(confirm_first_start(bundle_), staging_);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
    EXPECT_EQ(confirm_first_start(bundle_), fs::path());
}

TEST_F(Swap, AFirstStartThatDiedBeforeMainMakesTheNextStartRollBack)
{
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    // The first start marks its attempt and dies before its main method.
    EXPECT_EQ(in_child([&] { return static_cast<int>(begin_start(bundle_).state); }),
              static_cast<int>(State::first_attempt));
    const FirstStart next = begin_start(bundle_);
    ASSERT_EQ(next.state, State::failed_before);
    roll_back(bundle_, next.previous);
    EXPECT_EQ(version_at(bundle_), "jar 1.0");
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
}

TEST_F(Swap, AMarkerWhosePreviousVersionIsGoneIsDropped)
{
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    fs::remove_all(staging_);
    EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(version_at(bundle_), "jar 2.0");
}

TEST_F(Swap, AMarkerThatNamesNoSiblingOfOursIsDropped)
{
    // A marker may only ever lead to a hidden sibling of the bundle, never elsewhere.
    for (const std::string& text : {std::string("previous=../../etc\n"),
                                    std::string("previous=/tmp\n"), std::string("garbage")}) {
        SCOPED_TRACE(text);
        tmp_.write("App.app/Contents/.tavrel-first-start", text);
        EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
        EXPECT_FALSE(fs::exists(marker()));
    }
}

TEST_F(Swap, StaleSiblingsGoButThePreviousVersionThatTheMarkerNamesStays)
{
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    const fs::path stale = create_staging_sibling(bundle_);
    tmp_.write("unrelated", "kept");
    remove_stale_siblings(bundle_);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(staging_));
    EXPECT_TRUE(fs::exists(tmp_.path() / "unrelated"));
    EXPECT_TRUE(fs::exists(bundle_));
    // Once confirmed, the previous version is stale too.
    EXPECT_EQ(begin_start(bundle_).state, State::first_attempt);
    confirm_first_start(bundle_);
    remove_stale_siblings(bundle_);
    EXPECT_FALSE(fs::exists(staging_));
}

TEST_F(Swap, ExchangeWithAMissingFolderFailsAndChangesNothing)
{
    EXPECT_THROW(exchange_folders(tmp_.path() / ".App.app.install-missing", bundle_),
                 std::system_error);
    EXPECT_EQ(version_at(bundle_), "jar 1.0");
}

}  // namespace
