// The default notification center: observers registered by name, each with a callback that runs
// synchronously on the thread that posts the notification.
#pragma once

#include <functional>

namespace tavrel::platform {

using NotificationCallback = std::function<void()>;

// Registers `callback` for every notification named `name`, from any sender. Returns the
// observer object (the registration token); the registration lasts until it is removed.
const void* notification_center_add_observer(const char* name, NotificationCallback callback);

// Removes every registration whose observer object is `observer`; null removes nothing.
void notification_center_remove_observer(const void* observer);

// Runs the callbacks registered for `name`, in registration order, on the calling thread.
void notification_center_post(const char* name);

}  // namespace tavrel::platform
