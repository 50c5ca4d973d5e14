// The first stage of the JVM launch: turns the burned-in options and the command line into the
// virtual machine's initialisation record. It adds the command option, removes the
// environment's JVM option variables, finds the bundle's Resources directory from the
// executable's own path and puts it in place of every "&&" placeholder, and leaves out an
// application class-data archive that is not the one packed.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/config/burned_in_data.h"
#include "launcher/config/java_option_environment_variables.h"
#include "launcher/fatal.h"
#include "launcher/jvm_launch_steps.h"
#include "platform/executable_path.h"

namespace tavrel {

std::string command_option(const std::string& main_class, const std::vector<std::string>& app_args,
                           int argc, char** argv)
{
    // Sized once: the option grows by every argument, and a long command line would otherwise
    // reallocate it again and again.
    constexpr std::string_view prefix = "-Dsun.java.command=";
    std::size_t length = prefix.size() + main_class.size();
    for (const std::string& argument : app_args)
        length += 1 + argument.size();
    for (int i = 1; i < argc; ++i)
        length += 1 + std::strlen(argv[i]);

    std::string option;
    option.reserve(length);
    option += prefix;
    option += main_class;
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
    constexpr std::string_view resources = "/../Resources/";
    std::string_view parent = slash == std::string_view::npos ? "." : executable_path.substr(0, slash);
    std::string dir;
    dir.reserve(parent.size() + resources.size());
    dir += parent;
    dir += resources;

    std::unique_ptr<char, decltype(&std::free)> canonical(realpath(dir.c_str(), nullptr), &std::free);
    if (canonical == nullptr)
        return dir;  // No Resources directory: the options get the path as built, on purpose.
    return canonical.get();
}

std::string expand_placeholders(std::string_view option, std::string_view app_dir)
{
    std::size_t hits = 0;
    for (std::size_t at = option.find("&&"); at != std::string_view::npos; at = option.find("&&", at + 2))
        ++hits;
    std::string expanded;
    expanded.reserve(option.size() - 2 * hits + hits * app_dir.size());
    std::size_t start = 0;
    for (std::size_t hit; (hit = option.find("&&", start)) != std::string_view::npos; start = hit + 2) {
        expanded.append(option, start, hit - start);
        expanded.append(app_dir);
    }
    expanded.append(option, start);
    return expanded;
}

bool is_path_list_option(std::string_view option)
{
    // The JVM splits the values of these at ':' (a class-data option names a base and a top
    // archive that way).
    for (std::string_view prefix : {"-Djava.class.path=", "-Djava.library.path=", "-Xbootclasspath/a:",
                                    "-Djdk.module.path=", "--module-path=", "-Djdk.module.upgrade.path=",
                                    "--upgrade-module-path=", "-XX:SharedArchiveFile="}) {
        if (option.starts_with(prefix))
            return true;
    }
    return false;
}

JavaVMInitArgs JvmInitArgs::init_args()
{
    records.assign(options.size(), JavaVMOption{});
    for (std::size_t i = 0; i < options.size(); ++i)
        records[i].optionString = options[i].data();
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.ignoreUnrecognized = JNI_FALSE;
    args.nOptions = static_cast<jint>(records.size());
    args.options = records.data();
    return args;
}

JvmInitArgs assemble_jvm_init_args(const BurnedInData& record, int argc, char** argv)
{
    JvmInitArgs assembled;
    std::vector<std::string>& options = assembled.options;
    options.reserve(record.jvm_options.size() + 1);
    options.assign(record.jvm_options.begin(), record.jvm_options.end());
    options.push_back(command_option(record.main_class, record.app_args, argc, argv));

    // The caller's environment must not change the configuration burned into the bundle. A
    // variable that is not set needs no removal; looking it up costs a fraction of unsetenv,
    // which locks the environment and compares every entry in full.
    for (const char* name : java_option_environment_variables) {
        if (std::getenv(name) != nullptr)
            unsetenv(name);
    }

    char path[2048] = {};
    std::uint32_t size = sizeof path;
    if (platform::executable_path(path, &size) == -1)
        bail(messages::Text::executable_path_too_long, {std::to_string(sizeof path)});
    std::string app_dir = resources_dir(path);

    // A ':' in the bundle's path would cut the class path apart, and the JVM would report only
    // a class that it cannot find.
    if (app_dir.find(':') != std::string::npos) {
        for (const std::string& option : options) {
            if (is_path_list_option(option) && option.find("&&") != std::string::npos)
                bail(messages::Text::path_holds_colon, {app_dir});
        }
    }
    for (std::string& option : options) {
        // Most options hold no placeholder; those stay as they are.
        if (std::string_view(option).find("&&") != std::string_view::npos)
            option = expand_placeholders(option, app_dir);
    }
    leave_out_damaged_archive(options);
    return assembled;
}

}  // namespace tavrel
