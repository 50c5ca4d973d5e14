// The process's default notification center: registrations by name, each with a callback that
// runs on the posting thread. The lock is never held while a callback runs, so a callback may
// post, register or remove.
#include "platform/notification_center.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::platform {
namespace {

struct Registration {
    std::uintptr_t observer;
    std::string name;
    NotificationCallback callback;
};

struct NotificationCenter {
    std::mutex mutex;
    std::vector<Registration> registrations;
    std::uintptr_t last_observer = 0;
};

// Created once and never destroyed: a notification may be posted while the process exits.
NotificationCenter& center()
{
    static NotificationCenter* const instance = new NotificationCenter;
    return *instance;
}

// Observer objects are numbered tokens that are never reused or dereferenced, so removing a
// token twice can never remove somebody else's registration.
const void* token(std::uintptr_t observer)
{
    return reinterpret_cast<const void*>(observer);
}

}  // namespace

const void* notification_center_add_observer(const char* name, NotificationCallback callback)
{
    if (name == nullptr)
        return nullptr;
    NotificationCenter& c = center();
    std::lock_guard lock(c.mutex);
    const std::uintptr_t observer = ++c.last_observer;
    c.registrations.push_back({observer, name, std::move(callback)});
    return token(observer);
}

void notification_center_remove_observer(const void* observer)
{
    if (observer == nullptr)
        return;
    NotificationCenter& c = center();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.registrations,
                  [observer](const Registration& r) { return token(r.observer) == observer; });
}

void notification_center_post(const char* name)
{
    if (name == nullptr)
        return;
    std::vector<NotificationCallback> callbacks;
    {
        NotificationCenter& c = center();
        std::lock_guard lock(c.mutex);
        for (const Registration& r : c.registrations)
            if (r.name == name)
                callbacks.push_back(r.callback);
    }
    for (const NotificationCallback& callback : callbacks)
        if (callback)
            callback();
}

}  // namespace tavrel::platform
