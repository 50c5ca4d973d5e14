// The notification center: callbacks by name in registration order, removal by observer object,
// and a null observer that removes nothing. Each test uses names of its own.
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tavrel::platform {
namespace {

TEST(NotificationCenter, PostRunsTheNamesCallbacksInRegistrationOrderOnThePostingThread)
{
    std::string calls;
    // These observers stay registered and refer to a local string, so their names must not be
    // posted again once the test has returned.
    notification_center_add_observer("OrderTest", [&calls] { calls += "a"; });
    // Registered between two observers of the posted name, this one would put an x into the result
    // if names were mixed up.
    notification_center_add_observer("OrderTestOther", [&calls] { calls += "x"; });
    notification_center_add_observer("OrderTest", [&calls] { calls += "b"; });
    notification_center_add_observer("OrderTest", [&calls] { calls += "c"; });

    notification_center_post("OrderTest");
    EXPECT_EQ(calls, "abc");

    std::thread::id ran_on;
    notification_center_add_observer("OrderTestThread",
                                     [&ran_on] { ran_on = std::this_thread::get_id(); });
    std::thread::id poster;
    // The observer was added on the test's thread but is posted from this one, so equal ids show
    // that the callback follows the poster, not the registrar. The join comes before either id is
    // read.
    std::thread([&poster] {
        poster = std::this_thread::get_id();
        notification_center_post("OrderTestThread");
    }).join();
    EXPECT_EQ(ran_on, poster);
}

TEST(NotificationCenter, RemovingAnObserverRemovesOnlyItsRegistration)
{
    std::string calls;
    // The returned pointer is the only handle for removal, so two registrations under one name
    // must give different ones.
    const void* first = notification_center_add_observer("RemoveTest", [&calls] { calls += "1"; });
    const void* second = notification_center_add_observer("RemoveTest", [&calls] { calls += "2"; });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);

    notification_center_remove_observer(first);
    notification_center_post("RemoveTest");
    EXPECT_EQ(calls, "2");

    // A removal that went by name or by position would now take the second observer, and calls
    // would stay at 2 instead of growing to 22.
    notification_center_remove_observer(first);  // again: still only the first is gone
    notification_center_post("RemoveTest");
    EXPECT_EQ(calls, "22");

    notification_center_remove_observer(second);
    notification_center_post("RemoveTest");
    EXPECT_EQ(calls, "22");
}

TEST(NotificationCenter, NullObserverRemovesNothing)
{
    int calls = 0;
    notification_center_add_observer("NullRemoveTest", [&calls] { ++calls; });
    notification_center_remove_observer(nullptr);
    notification_center_post("NullRemoveTest");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, CallbackMayRegisterAndRemoveWhileItIsPosted)
{
    std::string calls;
    // Both pointers are declared before the callback, which captures them by reference. It reads
    // them only when posted, and by then both registrations have filled them in.
    const void* later = nullptr;
    const void* self = nullptr;
    // In the first post this callback adds s, removes itself and the later observer and registers
    // a new one. The later one still adds l and the new one stays silent, giving sl. The second
    // post finds only the new one, giving sln.
    self = notification_center_add_observer("ReentryTest", [&] {
        calls += "s";
        notification_center_remove_observer(self);
        notification_center_remove_observer(later);
        notification_center_add_observer("ReentryTest", [&calls] { calls += "n"; });
    });
    later = notification_center_add_observer("ReentryTest", [&calls] { calls += "l"; });

    // The post in progress runs the registrations it started with.
    notification_center_post("ReentryTest");
    EXPECT_EQ(calls, "sl");
    notification_center_post("ReentryTest");
    EXPECT_EQ(calls, "sln");
}

}  // namespace
}  // namespace tavrel::platform
