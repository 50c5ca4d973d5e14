// The splash screen of a bundle packed with --splash, shown from before the JVM is created until
// the application's first window, as `java -splash:` shows one: through the runtime's own
// splash-screen library, which java.awt.SplashScreen and the first window then find loaded.
#include <dlfcn.h>

#include <string>
#include <string_view>

#include "launcher/config/burned_in_data.h"
#include "launcher/jvm_launch_steps.h"

namespace tavrel {
namespace {

// The value of the first option that starts with `prefix`, or empty.
std::string_view option_value(std::string_view prefix)
{
    for (const std::string& option : data.jvm_options)
        if (std::string_view(option).starts_with(prefix))
            return std::string_view(option).substr(prefix.size());
    return {};
}

}  // namespace

void show_splash_screen()
{
    std::string_view image = option_value(splash_option_prefix);
    std::string_view resources = option_value("-Dapp.dir=");
    if (image.empty() || resources.empty())
        return;
    std::string library = std::string(resources) + "/../runtime/Contents/Home/lib/libsplashscreen.so";
    // Global, and never closed: the AWT closes the splash through the process's global symbols
    // when the first window appears, and java.awt.SplashScreen loads the same library again.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr)
        return;  // a runtime without the desktop module has no splash screen, as with java
    using Init = void (*)();
    using LoadFile = int (*)(const char*);
    using SetFileJarName = void (*)(const char*, const char*);
    auto init = reinterpret_cast<Init>(::dlsym(handle, "SplashInit"));
    auto load_file = reinterpret_cast<LoadFile>(::dlsym(handle, "SplashLoadFile"));
    auto set_name = reinterpret_cast<SetFileJarName>(::dlsym(handle, "SplashSetFileJarName"));
    if (init == nullptr || load_file == nullptr)
        return;
    std::string file(image);
    if (set_name != nullptr)
        set_name(file.c_str(), nullptr);
    init();
    load_file(file.c_str());
}

}  // namespace tavrel
