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

}  // namespace
