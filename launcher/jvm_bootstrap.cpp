// The JVM launch as one straight line on the calling thread: assemble the options, create the
// virtual machine in this process, define the Java side from the classes built into the launcher
// when the bundle carries no jar of it, bind the native update-check method,
// then let the Java-side launcher class resolve the main class and call the application's main
// method. When main
// returns, exit_status.cpp ends the process. No JNI function is ever called while an
// exception is pending: every step is followed by the pending-exception check or handles the
// exception itself.
#include "launcher/jvm_launch.h"

#include <jni.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/burned_in_data.h"
#include "launcher/fatal.h"
#include "launcher/jvm_launch_steps.h"
#include "launcher/launcher_classes.h"
#include "launcher/updates/first_start.h"
#include "launcher/updates/updater.h"

// The launcher's one native method, bound to the application's updater class when it has one.
// Exported from the executable as data under these names, with the rest of its interface.
extern "C" {
JNINativeMethod methods[1] = {
    {const_cast<char*>("nCheckForUpdates"), const_cast<char*>("()V"),
     reinterpret_cast<void*>(&Java_quenmar_tavrel_updater_OnlineUpdater_nCheckForUpdates)},
};
jint methods_size = 1;
}

namespace {

// Bound apart from `methods`, so that an application with an older updater class, which lacks
// it, still gets its update checks.
JNINativeMethod channel_methods[] = {
    {const_cast<char*>("nSetChannels"), const_cast<char*>("(Ljava/lang/String;)V"),
     reinterpret_cast<void*>(&Java_quenmar_tavrel_updater_OnlineUpdater_nSetChannels)},
};

}  // namespace

namespace tavrel {
namespace {

constexpr const char* launcher_class_name = "quenmar/tavrel/launcher/Launcher";
constexpr const char* updater_class_name = "quenmar/tavrel/updater/OnlineUpdater";

// An application without the updater class, or with an old one, still starts: update checks
// from Java are then simply not available. `updater` is the class when the launcher defined it.
void bind_update_check(JNIEnv* env, jclass updater)
{
    if (updater == nullptr)
        updater = env->FindClass(updater_class_name);
    if (updater == nullptr) {
        env->ExceptionClear();
        return;
    }
    env->RegisterNatives(updater, methods, methods_size);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        const std::string line = messages::text(messages::Text::updater_natives_missing) + "\n";
        std::fputs(line.c_str(), stderr);
        return;
    }
    env->RegisterNatives(updater, channel_methods, 1);
    if (env->ExceptionCheck())
        env->ExceptionClear();  // an older updater class: it has no setChannels to bind
}

// Every bundle names the launcher's jar on its class path, under the file name that tavrel-pack
// gives it (and puts no jar there).
constexpr std::string_view launcher_jar_entry = "/tavrel-launcher.jar";

// The launcher's jar as the class path names it, or empty.
std::string_view launcher_jar(const std::vector<std::string>& options)
{
    constexpr std::string_view prefix = "-Djava.class.path=";
    for (std::string_view option : options) {
        if (!option.starts_with(prefix))
            continue;
        std::string_view entries = option.substr(prefix.size());
        while (!entries.empty()) {
            std::size_t colon = entries.find(':');
            std::string_view entry = entries.substr(0, colon);
            if (entry.ends_with(launcher_jar_entry))
                return entry;
            entries = colon == std::string_view::npos ? std::string_view() : entries.substr(colon + 1);
        }
    }
    return {};
}

// Whether the launcher defines its Java side itself, from the classes built into it: where the
// class path names the launcher jar and no jar is there, as tavrel-pack packs every bundle. That costs a start less than a second jar, also with an application
// class-data archive, which cannot hold the classes. A jar put in that place is used instead.
bool defines_launcher_classes(const std::vector<std::string>& options)
{
    std::string_view jar = launcher_jar(options);
    return !jar.empty() && access(std::string(jar).c_str(), F_OK) != 0;
}

// Defines the Java side to the boot loader. Its classes are then found before the class path by
// every loader that delegates (the application's OnlineUpdater is this one class), they are not
// verified, as the runtime's own classes are not, and resolving the JDK classes they name takes
// no class-loader calls; no jar is opened for them.
struct DefinedClasses {
    jclass launcher = nullptr;
    jclass updater = nullptr;
};

DefinedClasses define_launcher_classes(JNIEnv* env)
{
    DefinedClasses defined;
    for (const EmbeddedClass& embedded : launcher_classes()) {
        jclass loaded = env->DefineClass(embedded.name, nullptr, reinterpret_cast<const jbyte*>(embedded.bytes),
                                         static_cast<jsize>(embedded.size));
        exit_on_pending_exception(env);
        if (std::string_view(embedded.name) == launcher_class_name)
            defined.launcher = loaded;
        else if (std::string_view(embedded.name) == updater_class_name)
            defined.updater = loaded;
    }
    return defined;
}

// The built-in arguments, then the command-line arguments, unexpanded; bytes that are not
// UTF-8 become U+FFFD, as with the java command.
jobjectArray application_arguments(JNIEnv* env, int argc, char** argv)
{
    const std::vector<std::string>& built_in = data.app_args;
    jsize command_line = argc > 1 ? argc - 1 : 0;
    jclass string_class = env->FindClass("java/lang/String");
    exit_on_pending_exception(env);
    jobjectArray arguments =
        env->NewObjectArray(static_cast<jsize>(built_in.size()) + command_line, string_class, nullptr);
    exit_on_pending_exception(env);

    jsize index = 0;
    auto append = [&](std::string_view bytes) {
        jstring argument = java_string(env, bytes);
        exit_on_pending_exception(env);
        env->SetObjectArrayElement(arguments, index++, argument);
        exit_on_pending_exception(env);
    };
    for (const std::string& argument : built_in)
        append(argument);
    for (int i = 1; i < argc; ++i)
        append(argv[i]);
    return arguments;
}

}  // namespace

void launch_java_application(int argc, char** argv)
{
    // Never released: the virtual machine reads its options for as long as it lives, which is
    // until the process ends.
    JvmInitArgs* assembled = nullptr;
    JavaVMInitArgs args;
    try {
        assembled = new JvmInitArgs(assemble_jvm_init_args(data, argc, argv));
        args = assembled->init_args();
    } catch (const std::bad_alloc&) {
        bail("Out of memory while assembling the JVM options.");  // English: it allocates nothing
    }

    show_splash_screen(assembled->options);
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != JNI_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(created));
        bail(messages::Text::jvm_not_created, {code});
    }

    DefinedClasses defined;
    if (defines_launcher_classes(assembled->options))
        defined = define_launcher_classes(env);
    // Bound before any application code runs, so that it is in place for every caller.
    bind_update_check(env, defined.updater);
    jobjectArray arguments = application_arguments(env, argc, argv);

    jclass launcher = defined.launcher;
    if (launcher == nullptr) {
        launcher = env->FindClass(launcher_class_name);
        exit_on_pending_exception(env);
    }
    jmethodID prepare = env->GetStaticMethodID(launcher, "prepare", "(Ljava/lang/String;)V");
    exit_on_pending_exception(env);
    jstring main_class = java_string(env, data.main_class);
    exit_on_pending_exception(env);
    env->CallStaticVoidMethod(launcher, prepare, main_class);
    exit_on_pending_exception(env);

    jfieldID main_method_field = env->GetStaticFieldID(launcher, "mainMethod", "Ljava/lang/reflect/Method;");
    exit_on_pending_exception(env);
    jfieldID main_owner_field = env->GetStaticFieldID(launcher, "clazz", "Ljava/lang/Class;");
    exit_on_pending_exception(env);
    jobject main_method = env->GetStaticObjectField(launcher, main_method_field);
    exit_on_pending_exception(env);
    jobject main_owner = env->GetStaticObjectField(launcher, main_owner_field);
    exit_on_pending_exception(env);
    if (main_method == nullptr || main_owner == nullptr) {
        bail(messages::Text::no_main_method);
    }
    // The JVM initialises the main class here, which prepare left uninitialised as the JDK's
    // launcher does: an exception of its static initialiser is the application's, reported as
    // one escaping the main method, and the launch has not reached the main method.
    jmethodID main = env->FromReflectedMethod(main_method);
    if (env->ExceptionCheck() == JNI_TRUE)
        end_launch(vm, env);

    note_main_method_reached();
    env->CallStaticVoidMethod(static_cast<jclass>(main_owner), main, arguments);
    end_launch(vm, env);
}

}  // namespace tavrel
