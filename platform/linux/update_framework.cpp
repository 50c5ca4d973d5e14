// The update framework on Linux: weak linking is stood in for by dlopen of
// Contents/Frameworks/libtavrel-update.so at the first presence test. The framework counts as
// present exactly when the library loads and exports its three entry points; a bundle without
// it starts as usual and gets no updates.
#include "platform/update_framework.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "framework/include/tavrel/update.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"

namespace tavrel::platform {

namespace {

struct Framework {
    decltype(&tavrel_updater_controller_create) create;
    decltype(&tavrel_updater_controller_check_for_updates) check_for_updates;
    decltype(&tavrel_update_compare_versions) compare_versions;
};

struct LibraryClose {
    void operator()(void* handle) const { dlclose(handle); }
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The loaded framework, or null. A library that loads stays loaded for the life of the process:
// its code serves the controller until exit, so it is never closed.
Framework* load_framework()
{
    // No bundle (its path did not fit) means no framework: never a library outside the bundle.
    std::string contents = main_bundle_contents_path();
    if (contents.empty())
        return nullptr;
    std::string path = contents + "/Frameworks/libtavrel-update.so";
    if (access(path.c_str(), F_OK) != 0)
        return nullptr;
    std::unique_ptr<void, LibraryClose> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        std::fprintf(stderr, "Cannot load the update framework: %s\n", dlerror());
        return nullptr;
    }
    Framework framework{};
    if (!resolve(library.get(), "tavrel_updater_controller_create", framework.create) ||
        !resolve(library.get(), "tavrel_updater_controller_check_for_updates",
                 framework.check_for_updates) ||
        !resolve(library.get(), "tavrel_update_compare_versions", framework.compare_versions)) {
        const char* reason = dlerror();
        std::fprintf(stderr, "The update framework %s lacks an entry point: %s\n", path.c_str(),
                     reason != nullptr ? reason : "null symbol");
        return nullptr;
    }
    library.release();
    return new Framework(framework);
}

Framework* framework()
{
    static Framework* const loaded = load_framework();
    return loaded;
}

void forward_did_finish_loading_appcast(void* context, void* updater, void* appcast)
{
    auto* delegate = static_cast<const UpdaterDelegate*>(context);
    if (delegate->did_finish_loading_appcast != nullptr)
        delegate->did_finish_loading_appcast(updater, appcast);
}

void forward_will_schedule_update_check_after_delay(void* context, void* updater, double delay)
{
    auto* delegate = static_cast<const UpdaterDelegate*>(context);
    if (delegate->will_schedule_update_check_after_delay != nullptr)
        delegate->will_schedule_update_check_after_delay(updater, delay);
}

void stop_application()
{
    application_stop();
}

void run_on_main_queue(void (*work)(void* context), void* context)
{
    main_queue_async(work, context);
}

}  // namespace

bool update_framework_present()
{
    return framework() != nullptr;
}

// The host's strings and the delegate are made once and never freed: the controller keeps
// pointers to them until the process ends. The path is held here as well, because the framework
// may drop its pointer after reading the file, which would leave the string unreachable (a leak).
void* updater_controller_create(const UpdaterDelegate* delegate)
{
    Framework* loaded = framework();
    if (loaded == nullptr)
        return nullptr;
    static const std::string* const info_plist_path =
        new std::string(main_bundle_contents_path() + "/Info.plist");
    auto* delegate_copy = new UpdaterDelegate(*delegate);
    TavrelUpdateHost host{info_plist_path->c_str(), run_on_main_queue, stop_application};
    TavrelUpdaterDelegate framework_delegate{delegate_copy,
                                             forward_did_finish_loading_appcast,
                                             forward_will_schedule_update_check_after_delay};
    return loaded->create(&host, &framework_delegate);
}

void updater_controller_check_for_updates(void* controller, void* sender)
{
    Framework* loaded = framework();
    if (controller == nullptr || loaded == nullptr)
        return;
    loaded->check_for_updates(static_cast<TavrelUpdaterController*>(controller), sender);
}

int update_framework_compare_versions(const char* a, const char* b)
{
    Framework* loaded = framework();
    if (loaded == nullptr)
        return 0;
    return loaded->compare_versions(a, b);
}

}  // namespace tavrel::platform
