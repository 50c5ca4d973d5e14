// The swap of a staged version and the first start after it: the exchange, the marker that the
// first start holds, the rollback when a first start died before the main method, and the
// clean-up of siblings. Deaths are real: a child process takes the first start and ends.
#include "install/clean_up.h"
#include "install/exchange.h"
#include "install/first_start_marker.h"
#include "install/roll_back.h"
#include "install/sibling_names.h"
#include "install/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "framework/src/settings.h"
#include "tests/install/test_archive.h"

namespace {

namespace fs = std::filesystem;
using tavrel::install::begin_start;
using tavrel::install::confirm_first_start;
using tavrel::install::create_staging_sibling;
using tavrel::install::exchange_folders;
using tavrel::install::finish_previous_removal;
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
    // The first-start marker has become the removal marker, still held: never a first start
    // again, and no other process takes it while the removal runs.
    EXPECT_EQ(read_text(marker()), "removing=" + staging_.filename().string() + "\n");
    EXPECT_FALSE(fs::exists(bundle_ / "Contents/.tavrel-first-start.new"));
    EXPECT_EQ(in_child([&] { return static_cast<int>(begin_start(bundle_).state); }),
              static_cast<int>(State::attempt_in_progress));
    EXPECT_EQ(confirm_first_start(bundle_), fs::path());
    finish_previous_removal(bundle_, staging_, nullptr);
    EXPECT_FALSE(fs::exists(staging_));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
    EXPECT_EQ(confirm_first_start(bundle_), fs::path());
    EXPECT_EQ(version_at(bundle_), "jar 2.0");
}

// On a disk that the update has filled, recording the first start must not need a new file:
// the removal marker is the one the seal wrote, renamed over the first-start marker.
TEST_F(Swap, ConfirmingAFirstStartRenamesTheRemovalMarkerTheSealPrepared)
{
    seal_staged_bundle(staging_);
    const fs::path prepared = staging_ / "Contents/.tavrel-first-start.new";
    EXPECT_EQ(read_text(prepared), "removing=" + staging_.filename().string() + "\n");
    struct stat sealed{};
    ASSERT_EQ(stat(prepared.c_str(), &sealed), 0);
    exchange_folders(staging_, bundle_);
    ASSERT_EQ(begin_start(bundle_).state, State::first_attempt);
    EXPECT_EQ(confirm_first_start(bundle_), staging_);
    struct stat confirmed{};
    ASSERT_EQ(stat(marker().c_str(), &confirmed), 0);
    EXPECT_EQ(confirmed.st_ino, sealed.st_ino);
    EXPECT_EQ(read_text(marker()), "removing=" + staging_.filename().string() + "\n");
    EXPECT_FALSE(fs::exists(bundle_ / "Contents/.tavrel-first-start.new"));
}

// A start that reached main but cannot record it the usual way (here the removal marker's name
// is taken by a folder, as a full disk refuses a new file) removes the first-start marker: the
// next start never rolls back the version that started, and the next clean-up removes the
// previous one. Without a prepared marker (a version installed before they were), one is
// written at the confirmation.
TEST_F(Swap, AStartThatCannotBeRecordedIsNeverRolledBack)
{
    for (const bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "the removal marker cannot be written" : "no prepared removal marker");
        fs::remove_all(bundle_);
        make_bundle(bundle_, "org.example.app", "1.0");
        staging_ = create_staging_sibling(bundle_, "org.example.app");
        make_bundle(staging_, "org.example.app", "2.0");
        seal_staged_bundle(staging_);
        exchange_folders(staging_, bundle_);
        const fs::path prepared = bundle_ / "Contents/.tavrel-first-start.new";
        fs::remove(prepared);
        if (blocked)
            fs::create_directories(prepared / "in the way");
        const std::string name = staging_.filename().string();
        ASSERT_EQ(in_child([&] {
                      if (begin_start(bundle_).state != State::first_attempt)
                          return 1;
                      std::string reason;
                      const fs::path previous = confirm_first_start(bundle_, &reason);
                      if (blocked)
                          return previous.empty() && !reason.empty() && !fs::exists(marker()) ? 0 : 2;
                      return previous == staging_ && reason.empty() &&
                                     read_text(marker()) == "removing=" + name + "\n"
                                 ? 0
                                 : 3;
                  }),
                  0);
        if (blocked) {
            EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
            EXPECT_EQ(version_at(bundle_), "jar 2.0");
            EXPECT_TRUE(fs::exists(staging_));
            fs::remove_all(prepared);
            remove_stale_siblings(bundle_, identifier_of);
            EXPECT_FALSE(fs::exists(staging_));
        } else {
            EXPECT_EQ(begin_start(bundle_).state, State::removal_unfinished);
        }
    }
}

// The process that confirmed its first start ends before its removal of the previous version
// is done, at any moment of it: the next start finishes the removal, never rolls back, and
// removes the marker only then.
TEST_F(Swap, ARemovalCutShortAtAnyMomentIsFinishedByTheNextStart)
{
    struct Case {
        const char* moment;
        std::vector<std::string> left;  // what remains of the previous version's folder
    };
    const std::vector<Case> cases = {
        {"before it began", {}},
        {"when its folder was emptied", {"Contents", "Contents/Info.plist"}},
        {"when only folders were left", {"Contents"}},
        {"after the folder went", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        fs::remove_all(bundle_);
        make_bundle(bundle_, "org.example.app", "1.0");
        staging_ = create_staging_sibling(bundle_, "org.example.app");
        make_bundle(staging_, "org.example.app", "2.0");
        seal_staged_bundle(staging_);
        exchange_folders(staging_, bundle_);
        const std::string moment = c.moment;
        ASSERT_EQ(in_child([&] {
                      if (begin_start(bundle_).state != State::first_attempt ||
                          confirm_first_start(bundle_) != staging_)
                          return 1;
                      if (moment == "when its folder was emptied") {
                          fs::remove_all(staging_ / "Contents/Resources");
                          fs::remove_all(staging_ / "Contents/MacOS");
                      } else if (moment == "when only folders were left") {
                          fs::remove_all(staging_ / "Contents");
                          fs::create_directories(staging_ / "Contents");
                      } else if (moment == "after the folder went") {
                          fs::remove_all(staging_);
                      }
                      return 0;
                  }),
                  0);
        if (moment != "after the folder went") {
            std::vector<std::string> left;
            for (const auto& entry : fs::recursive_directory_iterator(staging_))
                left.push_back(fs::relative(entry.path(), staging_).string());
            std::sort(left.begin(), left.end());
            if (!c.left.empty()) {
                EXPECT_EQ(left, c.left);
            }
        }
        const FirstStart next = begin_start(bundle_);
        ASSERT_EQ(next.state, State::removal_unfinished);
        EXPECT_EQ(next.previous, staging_);
        EXPECT_TRUE(fs::exists(marker()));
        const tavrel::install::IdentifierReader reader = identifier_of;
        finish_previous_removal(bundle_, next.previous, &reader);
        EXPECT_FALSE(fs::exists(staging_));
        EXPECT_FALSE(fs::exists(marker()));
        EXPECT_EQ(version_at(bundle_), "jar 2.0");
        EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
    }
}

// The folder that a removal marker names is removed by a later start only when it is ours, as
// the install's clean-up judges; otherwise it stays and the marker goes. One that another
// process holds (it is removing it) stays, and so does the marker, for a start after that.
TEST_F(Swap, ALaterStartRemovesOnlyWhatIsOursAndLeavesWhatAnotherProcessHolds)
{
    const fs::path elsewhere = tmp_.path() / "elsewhere" / "App.app";
    make_bundle(elsewhere, "org.example.app", "0.9");
    struct Case {
        const char* what;
        bool removed;
        bool marker_stays;
    };
    const Case cases[] = {
        {"same application", true, false},
        {"other application", false, false},
        {"a file of the user's", false, false},
        {"link to a bundle", false, false},
        {"held by another process", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        const fs::path previous = tmp_.path() / ".App.app.install-Rm12Ab";
        fs::remove_all(previous);
        if (what == "same application" || what == "held by another process") {
            make_bundle(previous, "org.example.app", "1.0");
        } else if (what == "other application") {
            make_bundle(previous, "org.example.other", "1.0");
        } else if (what == "a file of the user's") {
            fs::create_directory(previous);
            tmp_.write(".App.app.install-Rm12Ab/notes.txt", "mine");
        } else {
            fs::create_directory_symlink(elsewhere, previous);
        }
        tmp_.write("App.app/Contents/.tavrel-first-start", "removing=.App.app.install-Rm12Ab\n");
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t holder = -1;
        if (what == "held by another process") {
            holder = fork();
            if (holder == 0) {
                const int fd = open(previous.c_str(), O_RDONLY | O_DIRECTORY);
                const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
                char byte = locked ? '1' : '0';
                (void)!write(ready[1], &byte, 1);
                (void)!read(release[0], &byte, 1);
                _exit(0);
            }
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            ASSERT_EQ(byte, '1');
        }
        const FirstStart start = begin_start(bundle_);
        ASSERT_EQ(start.state, State::removal_unfinished);
        EXPECT_EQ(start.previous, previous);
        const tavrel::install::IdentifierReader reader = identifier_of;
        finish_previous_removal(bundle_, start.previous, &reader);
        EXPECT_EQ(!fs::exists(fs::symlink_status(previous)), c.removed);
        EXPECT_EQ(fs::exists(marker()), c.marker_stays);
        if (holder > 0) {
            (void)!write(release[1], "x", 1);
            waitpid(holder, nullptr, 0);
            // The holder has let go without removing it: this start finishes the job.
            ASSERT_EQ(begin_start(bundle_).state, State::removal_unfinished);
            finish_previous_removal(bundle_, previous, &reader);
            EXPECT_FALSE(fs::exists(previous));
            EXPECT_FALSE(fs::exists(marker()));
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
        fs::remove_all(previous);
    }
    EXPECT_EQ(version_at(elsewhere), "jar 0.9");
    EXPECT_EQ(version_at(bundle_), "jar 1.0");
}

// A removal marker may only ever lead to a hidden sibling of the bundle, and never to a rollback.
TEST_F(Swap, ARemovalMarkerThatNamesNoSiblingOfOursIsDropped)
{
    for (const std::string& text : {std::string("removing=../../etc\n"), std::string("removing=/tmp\n"),
                                    std::string("removing=\nattempted\n")}) {
        SCOPED_TRACE(text);
        tmp_.write("App.app/Contents/.tavrel-first-start", text);
        EXPECT_EQ(begin_start(bundle_).state, State::confirmed);
        EXPECT_FALSE(fs::exists(marker()));
    }
    EXPECT_TRUE(fs::exists(staging_));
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
    kill(child, SIGKILL);  // before the pipe closes: the stop holds only while it has a reader
    waitpid(child, nullptr, 0);
    close(steps[0]);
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
