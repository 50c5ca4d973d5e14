// libtavrel-update.so through its C interface, with a fake host whose main queue is a queue
// that the test thread drains (the test thread plays the main thread). Without a display the
// interface is the terminal: standard error, and standard input for the answer.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavrel/update.h"
#include "tests/framework/fake_host.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"

namespace {

using tavrel::test::drain_until;
using tavrel::test::fake_check_session_ended;
using tavrel::test::fake_run_on_main_queue;
using tavrel::test::kept;
using tavrel::test::main_thread;
using tavrel::test::plist_xml;
using tavrel::test::queue;
using tavrel::test::queue_mutex;
using tavrel::test::record_appcast;
using tavrel::test::record_delay;
using tavrel::test::Recorder;
using tavrel::test::sessions_ended;
using tavrel::test::string_value;

const char* const newer_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel><title>Sample</title>"
    "<item><title>Version 2.1</title><tavrel:version>2.1.7</tavrel:version>"
    "<tavrel:shortVersionString>2.1</tavrel:shortVersionString>"
    "<description><![CDATA[<ul><li>Faster start-up.</li></ul>]]></description>"
    "<enclosure url=\"https://example.com/Sample-2.1.tar.gz\" length=\"100\"/></item>"
    "<item><tavrel:version>2.0.3</tavrel:version></item>"
    "</channel></rss>";

const char* const current_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>"
    "<item><tavrel:version>2.0.3</tavrel:version></item>"
    "<item><tavrel:version>1.9</tavrel:version></item>"
    "</channel></rss>";

class ControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        main_thread = std::this_thread::get_id();
        // No display: the terminal interface. Standard input is not a terminal unless a test
        // makes it one, so no test ever waits for an answer.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        use_as_stdin(open("/dev/null", O_RDONLY));
    }

    static void use_as_stdin(int fd)
    {
        ASSERT_GE(fd, 0);
        dup2(fd, STDIN_FILENO);
        close(fd);
        clearerr(stdin);
    }

    void SetUp() override
    {
        local_.server().Get("/newer.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(newer_feed, "application/rss+xml");
        });
        local_.server().Get("/current.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(current_feed, "application/rss+xml");
        });
        local_.server().Get("/counted.xml", [this](const httplib::Request&, httplib::Response& r) {
            ++counted_requests_;
            r.set_content(newer_feed, "application/rss+xml");
        });
        local_.server().Get("/broken.xml", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<rss><channel>", "application/rss+xml");
        });
        local_.start();
        sessions_ended = 0;
    }

    // A controller for a bundle at version 2.0.3 ("2.0" shown) with the given feed path (none
    // when empty) and extra Info.plist entries. Its first automatic check starts at once unless
    // `extra` gives TavrelFirstCheckDelay.
    TavrelUpdaterController* create(const std::string& feed_path,
                                    std::vector<tavrel::test::PlistEntry> extra = {})
    {
        std::vector<tavrel::test::PlistEntry> entries = {
            {"CFBundleName", string_value("Sample")},
            {"CFBundleVersion", string_value("2.0.3")},
            {"CFBundleShortVersionString", string_value("2.0")}};
        if (!feed_path.empty()) {
            entries.emplace_back("TavrelFeedURL", string_value(local_.url(feed_path)));
        }
        bool delay_given = false;
        for (const auto& entry : extra) {
            delay_given = delay_given || entry.first == "TavrelFirstCheckDelay";
        }
        if (!delay_given) {
            entries.emplace_back("TavrelFirstCheckDelay", "<integer>0</integer>");
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        const std::string plist = dir_.write("Info.plist", plist_xml(entries));
        const TavrelUpdateHost host{plist.c_str(), fake_run_on_main_queue, fake_check_session_ended};
        const TavrelUpdaterDelegate delegate{recorder_, record_appcast, record_delay};
        TavrelUpdaterController* controller =
            kept(tavrel_updater_controller_create(&host, &delegate));
        EXPECT_NE(controller, nullptr);
        return controller;
    }

    // Waits for the automatic check that creation starts, up to its scheduling report.
    void finish_automatic_check()
    {
        ASSERT_TRUE(drain_until([this] { return recorder_->delays.size() == 1; }));
    }

    void user_check(TavrelUpdaterController* controller)
    {
        const int before = sessions_ended;
        tavrel_updater_controller_check_for_updates(controller, nullptr);
        ASSERT_TRUE(drain_until([before] { return sessions_ended == before + 1; }));
    }

    std::atomic<int> counted_requests_ = 0;
    tavrel::test::LocalServer local_;
    tavrel::test::TempDir dir_;
    Recorder* recorder_ = kept(new Recorder());
};

const std::string offer_text =
    "A new version of Sample is available.\n"
    "Sample 2.1 is now available; you have 2.0. Would you like to install it now?\n"
    "\n"
    "Release notes:\n"
    "- Faster start-up.\n";

TEST_F(ControllerTest, CreationChecksAtOnceAndSchedulesTheNextCheck)
{
    struct Case {
        std::string interval;  // plist XML of TavrelCheckInterval; empty: absent
        double expected;
    };
    const std::vector<Case> cases = {{"<integer>3600</integer>", 3600.0},
                                     {"<real>1800.5</real>", 1800.5},
                                     {"<string>7200</string>", 7200.0},
                                     {"", 86400.0}};
    for (const Case& c : cases) {
        recorder_ = kept(new Recorder());
        std::vector<tavrel::test::PlistEntry> extra;
        if (!c.interval.empty()) {
            extra.emplace_back("TavrelCheckInterval", c.interval);
        }
        testing::internal::CaptureStderr();
        create("/current.xml", extra);
        finish_automatic_check();
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_EQ(recorder_->appcasts, 1) << c.interval;
        ASSERT_EQ(recorder_->delays.size(), 1u) << c.interval;
        EXPECT_DOUBLE_EQ(recorder_->delays[0], c.expected) << c.interval;
        EXPECT_FALSE(recorder_->off_main_thread);
        EXPECT_EQ(output, "") << c.interval;  // up to date: an automatic check stays silent
        EXPECT_EQ(sessions_ended, 0);
    }
}

TEST_F(ControllerTest, FirstAutomaticCheckWaitsForItsDelayWhileACheckActionRunsAtOnce)
{
    TavrelUpdaterController* controller =
        create("/counted.xml", {{"TavrelFirstCheckDelay", "<integer>3600</integer>"}});
    // Creation schedules the first check and reports its delay; nothing is fetched yet.
    ASSERT_TRUE(drain_until([this] { return recorder_->delays.size() == 1; }));
    EXPECT_DOUBLE_EQ(recorder_->delays[0], 3600.0);
    EXPECT_EQ(counted_requests_, 0);
    EXPECT_EQ(recorder_->appcasts, 0);

    testing::internal::CaptureStderr();
    user_check(controller);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              offer_text + "Install or Later? Standard input is not a terminal: Later.\n");
    EXPECT_EQ(counted_requests_, 1);
    EXPECT_EQ(recorder_->appcasts, 1);
    EXPECT_EQ(recorder_->delays.size(), 1u);  // the delayed first check stays as it was
}

TEST_F(ControllerTest, AutomaticCheckOffersANewerVersion)
{
    testing::internal::CaptureStderr();
    create("/newer.xml", {{"TavrelCheckInterval", "<integer>3600</integer>"}});
    finish_automatic_check();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              offer_text + "Install or Later? Standard input is not a terminal: Later.\n");
    EXPECT_EQ(recorder_->appcasts, 1);
    EXPECT_EQ(sessions_ended, 0);  // not a session that the check action started
}

TEST_F(ControllerTest, CheckActionOffersANewerVersionAndEndsTheSession)
{
    TavrelUpdaterController* controller = create("/newer.xml");
    testing::internal::CaptureStderr();
    finish_automatic_check();
    testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    user_check(controller);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              offer_text + "Install or Later? Standard input is not a terminal: Later.\n");
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 2);
    EXPECT_EQ(recorder_->delays.size(), 1u);  // a user check does not reschedule
    EXPECT_FALSE(recorder_->off_main_thread);
}

TEST_F(ControllerTest, InstallSaysItIsNotAvailableAndGivesTheDownload)
{
    TavrelUpdaterController* controller = create("/newer.xml");
    testing::internal::CaptureStderr();
    finish_automatic_check();
    testing::internal::GetCapturedStderr();

    int master = -1;
    int terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(write(master, "Install\n", 8), 8);  // the user's answer, typed ahead
    use_as_stdin(terminal);

    testing::internal::CaptureStderr();
    user_check(controller);
    const std::string output = testing::internal::GetCapturedStderr();
    use_as_stdin(open("/dev/null", O_RDONLY));
    close(master);

    EXPECT_EQ(output, offer_text +
                          "Install or Later? [i/L] "
                          "Installing updates is not available yet.\n"
                          "You can download Sample 2.1 by hand from:\n"
                          "https://example.com/Sample-2.1.tar.gz\n");
    EXPECT_EQ(sessions_ended, 1);
}

TEST_F(ControllerTest, CheckActionSaysUpToDate)
{
    TavrelUpdaterController* controller = create("/current.xml");
    finish_automatic_check();
    testing::internal::CaptureStderr();
    user_check(controller);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "You're up to date.\nSample 2.0 is currently the newest version available.\n");
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 2);
}

TEST_F(ControllerTest, FeedThatIsMissingOrBrokenIsAnError)
{
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/missing.xml",
         "The update feed could not be downloaded: the server answered with HTTP status 404."},
        {"/broken.xml", "The update feed is not valid XML: Start-end tags mismatch (at byte 13)."},
    };
    for (const Case& c : cases) {
        recorder_ = kept(new Recorder());
        sessions_ended = 0;
        testing::internal::CaptureStderr();
        TavrelUpdaterController* controller = create(c.path);
        finish_automatic_check();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tavrel-update: the automatic update check failed: " + c.error + "\n");
        EXPECT_EQ(recorder_->appcasts, 0);
        ASSERT_EQ(recorder_->delays.size(), 1u);  // the next check is scheduled all the same
        EXPECT_DOUBLE_EQ(recorder_->delays[0], 86400.0);

        testing::internal::CaptureStderr();
        user_check(controller);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "The update check failed.\n" + c.error + "\n");
        EXPECT_EQ(sessions_ended, 1);
    }
}

TEST_F(ControllerTest, WithoutAFeedThereAreNoChecks)
{
    testing::internal::CaptureStderr();
    TavrelUpdaterController* controller = create("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavrel-update: no TavrelFeedURL in Info.plist; no update checks will run.\n");
    {
        std::lock_guard lock(queue_mutex);
        EXPECT_TRUE(queue.empty());
    }
    testing::internal::CaptureStderr();
    user_check(controller);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The update check failed.\nNo update feed is set: the Info.plist has no "
              "TavrelFeedURL.\n");
    EXPECT_EQ(sessions_ended, 1);
    EXPECT_EQ(recorder_->appcasts, 0);
    EXPECT_TRUE(recorder_->delays.empty());
}

// The launcher's forced path creates the controller and asks for a check at once: the
// automatic check must not bring up a second offer beside the user's.
TEST_F(ControllerTest, ACheckAtCreationShowsOneOffer)
{
    testing::internal::CaptureStderr();
    TavrelUpdaterController* controller = create("/newer.xml");
    tavrel_updater_controller_check_for_updates(controller, nullptr);
    ASSERT_TRUE(drain_until([this] { return sessions_ended == 1 && recorder_->delays.size() == 1; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              offer_text + "Install or Later? Standard input is not a terminal: Later.\n");
    EXPECT_EQ(recorder_->appcasts, 2);
}

// A check asked for while a user check is still open joins it: the open session shows the one
// outcome, instead of every request starting a download and a dialog of its own.
TEST_F(ControllerTest, ChecksAskedForDuringAnOpenCheckJoinIt)
{
    TavrelUpdaterController* controller = create("/counted.xml");
    testing::internal::CaptureStderr();
    finish_automatic_check();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(counted_requests_, 1);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        tavrel_updater_controller_check_for_updates(controller, nullptr);
    }
    ASSERT_TRUE(drain_until([] { return sessions_ended == 1; }));
    user_check(controller);  // once the session has ended, a new check runs again
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              offer_text + "Install or Later? Standard input is not a terminal: Later.\n" +
                  offer_text + "Install or Later? Standard input is not a terminal: Later.\n");
    EXPECT_EQ(sessions_ended, 2);
    EXPECT_EQ(counted_requests_, 3);
}

TEST(UpdateLibrary, ComparesVersionsThroughItsCInterface)
{
    EXPECT_EQ(tavrel_update_compare_versions("1.0", "1.0b1"), 1);
    EXPECT_EQ(tavrel_update_compare_versions("9.1", "9.1.0"), 0);
    EXPECT_EQ(tavrel_update_compare_versions("2.0.3", "2.1.7"), -1);
    EXPECT_EQ(tavrel_update_compare_versions(nullptr, ""), 0);
    EXPECT_EQ(tavrel_update_compare_versions(nullptr, "1"), -1);
    EXPECT_EQ(tavrel_update_compare_versions("1", nullptr), 1);
}

TEST(UpdateLibrary, ExportsOnlyItsCInterface)
{
    void* library = dlopen(TAVREL_UPDATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"tavrel_updater_controller_create",
                             "tavrel_updater_controller_check_for_updates",
                             "tavrel_update_compare_versions"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name : {"_ZN6tavrel6update16compare_versionsESt17basic_string_viewIcSt11char_traitsIcEES4_",
                             "_ZN6tavrel8platform21url_session_data_taskENS0_10UrlRequestESt8functionIFvSt8optionalINSt7__"
                             "cxx1112basic_stringIcSt11char_traitsIcESaIcEEEES3_INS0_11UrlResponseEES3_INS0_8UrlErrorEEEE"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
}

}  // namespace
