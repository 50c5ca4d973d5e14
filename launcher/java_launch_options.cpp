// The first stage of the JVM launch: turns the burned-in options and the command line into the
// virtual machine's initialisation record. It adds the command option, removes the
// environment's JVM option variables, finds the bundle's Resources directory from the
// executable's own path and puts it in place of every "&&" placeholder.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "launcher/config/burned_in_data.h"
#include "launcher/fatal.h"
#include "launcher/java_launch_steps.h"
#include "platform/executable_path.h"

namespace tavrel {

std::string command_option(const std::string& main_class, const std::vector<std::string>& app_args,
                           int argc, char** argv)
{
    std::string option = "-Dsun.java.command=" + main_class;
    for (const std::string& argument : app_args) {
        option += ' ';
        option += argument;
    }
    for (int i = 1; i < argc; ++i) {
        option += ' ';
        option += argv[i];
    }
    return option;
}

std::string resources_dir(std::string_view executable_path)
{
    std::size_t slash = executable_path.rfind('/');
    std::string dir(slash == std::string_view::npos ? "." : executable_path.substr(0, slash));
    dir += "/../Resources/";

    std::unique_ptr<char, decltype(&std::free)> canonical(realpath(dir.c_str(), nullptr), &std::free);
    if (canonical == nullptr)
        return dir;  // No Resources directory: the options get the path as built, on purpose.
    return canonical.get();
}

std::string expand_placeholders(std::string_view option, std::string_view app_dir)
{
    std::string expanded;
    expanded.reserve(option.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = option.find("&&", start)) != std::string_view::npos; start = hit + 2) {
        expanded.append(option, start, hit - start);
        expanded.append(app_dir);
    }
    expanded.append(option, start);
    return expanded;
}

JavaVMInitArgs assemble_jvm_init_args(int argc, char** argv)
{
    data.jvm_options.push_back(command_option(data.main_class, data.app_args, argc, argv));

    // The caller's environment must not change the configuration burned into the bundle.
    unsetenv("_JAVA_OPTIONS");
    unsetenv("JDK_JAVA_OPTIONS");
    unsetenv("JAVA_TOOL_OPTIONS");

    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.ignoreUnrecognized = JNI_FALSE;

    char path[2048] = {};
    std::uint32_t size = sizeof path;
    if (platform::executable_path(path, &size) == -1)
        bail("Path to executable is too long, have 2048 bytes buffer space.");
    std::string app_dir = resources_dir(path);

    std::vector<std::string>& options = data.jvm_options;
    args.nOptions = static_cast<jint>(options.size());
    // The virtual machine reads its options for as long as it lives, so the array is never
    // released; its strings stay in data.jvm_options, which nothing changes after this.
    auto* records = new JavaVMOption[options.size()];
    for (std::size_t i = 0; i < options.size(); ++i) {
        options[i] = expand_placeholders(options[i], app_dir);
        records[i].optionString = options[i].data();
        records[i].extraInfo = nullptr;
    }
    args.options = records;
    return args;
}

}  // namespace tavrel
