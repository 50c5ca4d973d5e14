// The splash screen of a bundle packed with --splash, shown from before the JVM is created until
// the application's first window, as `java -splash:` shows one: through the runtime's own
// splash-screen library, which java.awt.SplashScreen and the first window then find loaded.
#include <string>
#include <string_view>
#include <vector>

#include "launcher/jvm_launch_steps.h"
#include "platform/dynamic_library.h"

namespace tavrel {
namespace {

// The value of the first option that starts with `prefix`, or empty.
std::string_view option_value(const std::vector<std::string>& options, std::string_view prefix)
{
    for (const std::string& option : options)
        if (std::string_view(option).starts_with(prefix))
            return std::string_view(option).substr(prefix.size());
    return {};
}

}  // namespace

void show_splash_screen(const std::vector<std::string>& options)
{
    std::string_view image = option_value(options, splash_option_prefix);
    std::string_view resources = option_value(options, "-Dapp.dir=");
    if (image.empty() || resources.empty())
        return;
    std::string library = std::string(resources) + "/../runtime/Contents/Home/lib/libsplashscreen.so";
    // Global, and never closed: the AWT closes the splash through the process's global symbols
    // when the first window appears, and java.awt.SplashScreen loads the same library again.
    void* handle = platform::library_load_global(library.c_str());
    if (handle == nullptr)
        return;  // a runtime without the desktop module has no splash screen, as with java
    using Init = void (*)();
    using LoadFile = int (*)(const char*);
    using SetFileJarName = void (*)(const char*, const char*);
    auto init = reinterpret_cast<Init>(platform::library_symbol(handle, "SplashInit"));
    auto load_file = reinterpret_cast<LoadFile>(platform::library_symbol(handle, "SplashLoadFile"));
    auto set_name = reinterpret_cast<SetFileJarName>(platform::library_symbol(handle, "SplashSetFileJarName"));
    if (init == nullptr || load_file == nullptr)
        return;
    std::string file(image);
    if (set_name != nullptr)
        set_name(file.c_str(), nullptr);
    init();
    load_file(file.c_str());
}

}  // namespace tavrel
