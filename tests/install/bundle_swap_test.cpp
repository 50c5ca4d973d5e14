// The swap of a staged version and the first start after it: the exchange, the marker that the
// first start holds, the rollback when a first start died before the main method, and the
// clean-up of siblings. Deaths are real: a child process takes the first start and ends.
#include "install/bundle_swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/src/settings.h"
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

// The identifier of a bundle folder, read as the update framework reads it.
std::string identifier_of(const fs::path& bundle)
{
    return tavrel::update::read_update_settings((bundle / "Contents/Info.plist").c_str()).bundle_identifier;
}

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
        staging_ = create_staging_sibling(bundle_, "org.example.app");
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
    EXPECT_EQ(read_text(staging_ / ".tavrel-staging"), "identifier=org.example.app\n");
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    EXPECT_FALSE(fs::exists(bundle_ / ".tavrel-staging"));  // the tag is not part of the bundle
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
    // A staging that an earlier process began and never finished: its archive's first files
    // are there, its Info.plist is not.
    const fs::path record = tmp_.path() / "staged-by-child";
    ASSERT_EQ(in_child([&] {
                  const fs::path folder = create_staging_sibling(bundle_, "org.example.app");
                  fs::create_directories(folder / "Contents/Frameworks");
                  tmp_.write(fs::relative(folder / "Contents/Frameworks/lib.so", tmp_.path()), "x");
                  tmp_.write("staged-by-child", folder.string());
                  return 0;
              }),
              0);
    const fs::path stale = read_text(record);
    ASSERT_TRUE(fs::exists(stale / "Contents/Frameworks/lib.so"));
    tmp_.write("unrelated", "kept");
    remove_stale_siblings(bundle_, identifier_of);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(staging_));
    EXPECT_TRUE(fs::exists(tmp_.path() / "unrelated"));
    EXPECT_TRUE(fs::exists(bundle_));
    // Once confirmed, the previous version is stale too.
    EXPECT_EQ(begin_start(bundle_).state, State::first_attempt);
    confirm_first_start(bundle_);
    remove_stale_siblings(bundle_, identifier_of);
    EXPECT_FALSE(fs::exists(staging_));
}

// Only what is ours goes: a real folder with a sibling's name that holds a bundle of the same
// application, or nothing. What merely looks like one stays, and so does what a link points to.
TEST_F(Swap, TheCleanUpLeavesAloneWhatOnlyLooksLikeASibling)
{
    fs::remove_all(staging_);
    const fs::path parent = tmp_.path();
    const fs::path elsewhere = parent / "elsewhere" / "App.app";
    make_bundle(elsewhere, "org.example.app", "0.9");
    struct Case {
        const char* name;
        const char* what;
        bool removed;
    };
    const Case cases[] = {
        {".App.app.install-Ab12Cd", "same application", true},
        {".App.app.install-000000", "empty", true},
        {".App.app.install-zz99zz", "only folders", true},
        {".App.app.install-Tg12Hj", "staging of this application", true},
        {".App.app.install-Tg34Hk", "staging of another application", false},
        {".App.app.install-old", "same application", false},       // not six characters
        {".App.app.install-backup1", "same application", false},   // seven
        {".App.app.install-a.b-cd", "same application", false},    // not letters and digits
        {".Other.app.install-Ab12Cd", "same application", false},  // another bundle's prefix
        {".App.app.install-Xy34Zw", "other application", false},
        {".App.app.install-Qr56St", "a file of the user's", false},
        {".App.app.install-Lk78Mn", "link to a bundle", false},
        {".App.app.install-Pq90Rs", "Info.plist through a link", false},
    };
    for (const Case& c : cases) {
        const fs::path path = parent / c.name;
        const std::string what = c.what;
        if (what == "same application") {
            make_bundle(path, "org.example.app", "0.8");
        } else if (what == "empty") {
            fs::create_directory(path);
        } else if (what == "only folders") {
            fs::create_directories(path / "Contents/MacOS");
        } else if (what.starts_with("staging of")) {
            fs::create_directories(path / "Contents/Frameworks");
            tmp_.write(std::string(c.name) + "/Contents/Frameworks/lib.so", "x");
            tmp_.write(std::string(c.name) + "/.tavrel-staging",
                       what == "staging of this application" ? "identifier=org.example.app\n"
                                                             : "identifier=org.example.other\n");
        } else if (what == "other application") {
            make_bundle(path, "org.example.other", "0.8");
        } else if (what == "a file of the user's") {
            fs::create_directory(path);
            tmp_.write(std::string(c.name) + "/notes.txt", "mine");
        } else if (what == "link to a bundle") {
            fs::create_directory_symlink(elsewhere, path);
        } else {
            fs::create_directories(path / "Contents");
            fs::create_symlink(elsewhere / "Contents/Info.plist", path / "Contents/Info.plist");
        }
    }
    remove_stale_siblings(bundle_, identifier_of);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.what + ")");
        EXPECT_EQ(!fs::exists(fs::symlink_status(parent / c.name)), c.removed);
    }
    EXPECT_EQ(version_at(elsewhere), "jar 0.9");
    EXPECT_EQ(identifier_of(elsewhere), "org.example.app");
    EXPECT_EQ(version_at(bundle_), "jar 1.0");
}

// A staging in progress in another process is locked by it, and stays.
TEST_F(Swap, TheCleanUpKeepsAStagingThatAnotherProcessHolds)
{
    const fs::path other = create_staging_sibling(bundle_, "org.example.app");  // lets go of the first
    make_bundle(other, "org.example.app", "2.0");
    EXPECT_EQ(in_child([&] {
                  remove_stale_siblings(bundle_, identifier_of);
                  return fs::exists(other) && !fs::exists(staging_) ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(fs::exists(other / "Contents/Info.plist"));
    // Once the exchange has let go of it, the marker names it, and it stays as well.
    seal_staged_bundle(other);
    exchange_folders(other, bundle_);
    EXPECT_EQ(in_child([&] {
                  remove_stale_siblings(bundle_, identifier_of);
                  return fs::exists(other) ? 0 : 1;
              }),
              0);
    EXPECT_EQ(version_at(other), "jar 1.0");
}

// A removal cut short (the process ended at once after its first start) leaves a sibling that
// still holds its Info.plist, so the next clean-up knows it and finishes the job.
TEST_F(Swap, ARemovalCutShortIsFinishedByTheNextCleanUp)
{
    seal_staged_bundle(staging_);
    exchange_folders(staging_, bundle_);
    ASSERT_EQ(begin_start(bundle_).state, State::first_attempt);
    ASSERT_EQ(confirm_first_start(bundle_), staging_);
    // The removal is killed at its last step but one, as a quick exit kills its thread.
    int steps[2];
    ASSERT_EQ(pipe(steps), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(steps[0]);
        setenv("TAVREL_INSTALL_TEST_STEPS_FD", std::to_string(steps[1]).c_str(), 1);
        setenv("TAVREL_INSTALL_TEST_STOP_AT", "version-folder-emptied", 1);
        tavrel::install::remove_version_folder(staging_);
        _exit(0);
    }
    close(steps[1]);
    std::string seen;
    char buffer[256];
    while (seen.find("version-folder-emptied\n") == std::string::npos) {
        const ssize_t count = read(steps[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(count));
    }
    close(steps[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(seen, "version-folder-emptied\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(staging_))
        left.push_back(fs::relative(entry.path(), staging_).string());
    EXPECT_EQ(left, (std::vector<std::string>{"Contents", "Contents/Info.plist"}));
    ASSERT_TRUE(fs::exists(staging_ / "Contents/Info.plist"));
    remove_stale_siblings(bundle_, identifier_of);
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_EQ(version_at(bundle_), "jar 2.0");
}

TEST_F(Swap, ExchangeWithAMissingFolderFailsAndChangesNothing)
{
    EXPECT_THROW(exchange_folders(tmp_.path() / ".App.app.install-missing", bundle_),
                 std::system_error);
    EXPECT_EQ(version_at(bundle_), "jar 1.0");
}

}  // namespace
