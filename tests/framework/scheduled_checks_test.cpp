// The scheduler of automatic checks in libtavrel-update.so: the first automatic check runs when
// the first-check delay of the Info.plist has passed, each later one when the interval has, and
// each is reported to the delegate.
// A process of its own, because its controller keeps checking until the process ends.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tavrel/update.h"
#include "tests/framework/fake_host.h"
#include "tests/framework/local_server.h"
#include "tests/framework/test_files.h"

namespace {

using namespace tavrel::test;

const char* const newer_feed =
    "<?xml version=\"1.0\"?><rss version=\"2.0\" "
    "xmlns:tavrel=\"https://quenmar.dev/tavrel/appcast\"><channel>"
    "<item><tavrel:version>2.0</tavrel:version></item></channel></rss>";

TEST(ScheduledChecks, RunAgainAfterTheInterval)
{
    main_thread = std::this_thread::get_id();
    // Declared before the server, so that they outlive its thread.
    std::mutex requests_mutex;
    int requests = 0;
    LocalServer local;
    local.server().Get("/appcast.xml", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(requests_mutex);
        ++requests;
        response.set_content("<rss version=\"2.0\"><channel/></rss>", "application/rss+xml");
    });
    local.start();
    TempDir dir;
    const std::string plist = dir.write(
        "Info.plist", plist_xml({{"CFBundleVersion", string_value("1.0")},
                                 {"TavrelFeedURL", string_value(local.url("/appcast.xml"))},
                                 {"TavrelCheckInterval", "<real>0.05</real>"},
                                 {"TavrelFirstCheckDelay", "<real>0.02</real>"}}));
    Recorder* recorder = kept(new Recorder());
    TavrelUpdateHost host = fake_host(plist.c_str());
    host.check_session_ended = nullptr;
    const TavrelUpdaterDelegate delegate{recorder, record_appcast, record_delay};
    kept(tavrel_updater_controller_start(&host, &delegate));

    // The first delay, then the interval after each of three checks.
    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == 4; }));
    EXPECT_EQ(recorder->appcasts, 3);
    EXPECT_DOUBLE_EQ(recorder->delays[0], 0.02);
    for (std::size_t i = 1; i < recorder->delays.size(); ++i) {
        EXPECT_DOUBLE_EQ(recorder->delays[i], 0.05);
    }
    EXPECT_FALSE(recorder->off_main_thread);
    std::lock_guard lock(requests_mutex);
    EXPECT_GE(requests, 3);
}

// Checks go on while an automatic offer waits for its answer, but open no other offer: a user
// away for a while finds one offer, not one per interval. Once answered, the next check offers
// again.
TEST(ScheduledChecks, OpenNoSecondOfferWhileOneIsUnanswered)
{
    main_thread = std::this_thread::get_id();
    LocalServer local;
    local.server().Get("/newer.xml", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(newer_feed, "application/rss+xml");
    });
    local.start();
    TempDir dir;
    const std::string plist = dir.write(
        "Info.plist", plist_xml({{"CFBundleVersion", string_value("1.0")},
                                 {"TavrelFeedURL", string_value(local.url("/newer.xml"))},
                                 {"TavrelCheckInterval", "<real>0.02</real>"},
                                 {"TavrelFirstCheckDelay", "<integer>0</integer>"}}));
    Recorder* recorder = kept(new Recorder());
    TavrelUpdateHost host = fake_host(plist.c_str());
    host.check_session_ended = nullptr;
    const TavrelUpdaterDelegate delegate{recorder, record_appcast, record_delay};
    kept(tavrel_updater_controller_start(&host, &delegate));

    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == 4; }));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].primary, "A new version of the application is available.");
    answer(0, 1);  // Later
    ASSERT_TRUE(drain_until([&] { return dialogs.size() == 2; }));
    const std::size_t checks = recorder->delays.size();
    ASSERT_TRUE(drain_until([&] { return recorder->delays.size() == checks + 3; }));
    EXPECT_EQ(dialogs.size(), 2u);
}

}  // namespace
