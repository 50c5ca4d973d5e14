// The JVM launch as one straight line on the calling thread: assemble the options, create the
// virtual machine in this process, bind the native update-check method, then let the Java-side
// launcher class resolve the main class and call the application's main method. When main
// returns, exit_status.cpp ends the process. No JNI function is ever called while an
// exception is pending: every step is followed by the pending-exception check or handles the
// exception itself.
#include "launcher/jvm_launch.h"

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "launcher/config/burned_in_data.h"
#include "launcher/fatal.h"
#include "launcher/jvm_launch_steps.h"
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

namespace tavrel {
namespace {

// An application without the updater class, or with an old one, still starts: update checks
// from Java are then simply not available.
void bind_update_check(JNIEnv* env)
{
    jclass updater = env->FindClass("quenmar/tavrel/updater/OnlineUpdater");
    if (updater == nullptr) {
        env->ExceptionClear();
        return;
    }
    env->RegisterNatives(updater, methods, methods_size);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        std::fputs("The application's updater class has no matching native method; "
                   "online update checks are not available.\n",
                   stderr);
    }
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
    JavaVMInitArgs args;
    try {
        args = assemble_jvm_init_args(argc, argv);
    } catch (const std::bad_alloc&) {
        bail("Out of memory while assembling the JVM options.");
    }

    show_splash_screen();
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != JNI_OK)
        bail("Failed to create JVM: Error 0x%x", static_cast<unsigned>(created));

    // Bound before any application code runs, so that it is in place for every caller.
    bind_update_check(env);
    jobjectArray arguments = application_arguments(env, argc, argv);

    jclass launcher = env->FindClass("quenmar/tavrel/launcher/Launcher");
    exit_on_pending_exception(env);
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
        std::fputs("The Java-side launcher did not provide the application's main method.\n", stderr);
        std::exit(1);
    }
    jmethodID main = env->FromReflectedMethod(main_method);
    exit_on_pending_exception(env);

    note_main_method_reached();
    env->CallStaticVoidMethod(static_cast<jclass>(main_owner), main, arguments);
    end_launch(vm, env);
}

}  // namespace tavrel
