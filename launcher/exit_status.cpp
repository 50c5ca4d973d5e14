// The last stage of the JVM launch, entered when the application's main method has returned:
// a normal end waits for the application's last non-daemon thread and exits with status 0; an
// exception that escaped main is reported (a text from the Java side, the stack trace on
// standard error, an alert unless the application is a console application) with status 1.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "launcher/config/burned_in_data.h"
#include "launcher/fatal.h"
#include "launcher/jvm_launch_steps.h"
#include "messages/messages.h"

namespace tavrel {
namespace {

// The launcher's own copy, in the modified UTF-8 that JNI hands out; the alert repairs it.
std::string copy_string(JNIEnv* env, jstring text)
{
    const char* chars = env->GetStringUTFChars(text, nullptr);
    exit_on_pending_exception(env);
    std::string copy(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

// A Java-side launcher that returns no text still gets an alert that says something: the
// exception's own description, or a fixed sentence when even that is missing.
std::string fallback_text(JNIEnv* env, jthrowable exception)
{
    jclass object = env->FindClass("java/lang/Object");
    exit_on_pending_exception(env);
    jmethodID to_string = env->GetMethodID(object, "toString", "()Ljava/lang/String;");
    exit_on_pending_exception(env);
    auto description = static_cast<jstring>(env->CallObjectMethod(exception, to_string));
    exit_on_pending_exception(env);
    if (description == nullptr)
        return messages::text(messages::Text::unknown_error);
    return copy_string(env, description);
}

std::string report_text(JNIEnv* env, jthrowable exception)
{
    jclass launcher = env->FindClass("quenmar/tavrel/launcher/Launcher");
    exit_on_pending_exception(env);
    jmethodID from_exception =
        env->GetStaticMethodID(launcher, "fromException", "(Ljava/lang/Throwable;)Ljava/lang/String;");
    exit_on_pending_exception(env);
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(launcher, from_exception, exception));
    exit_on_pending_exception(env);
    if (text == nullptr)
        return fallback_text(env, exception);
    return copy_string(env, text);
}

void print_stack_trace(JNIEnv* env, jthrowable exception)
{
    jclass throwable = env->FindClass("java/lang/Throwable");
    exit_on_pending_exception(env);
    jmethodID print = env->GetMethodID(throwable, "printStackTrace", "()V");
    exit_on_pending_exception(env);
    env->CallVoidMethod(exception, print);
    exit_on_pending_exception(env);
}

[[noreturn]] void report(JNIEnv* env, jthrowable exception)
{
    {
        std::string text = report_text(env, exception);
        // On standard error before the alert, so that it is there even while the alert shows.
        print_stack_trace(env, exception);
        if (!data.console_app)
            show_alert(messages::text(messages::Text::internal_error).c_str(), text.c_str());
    }  // The report text is released here: exit does not unwind this stack.
    std::exit(1);
}

}  // namespace

void exit_on_pending_exception(JNIEnv* env)
{
    if (env->ExceptionOccurred() != nullptr) {
        env->ExceptionDescribe();
        std::exit(1);
    }
}

void end_launch(JavaVM* vm, JNIEnv* env)
{
    jthrowable exception = env->ExceptionOccurred();
    env->ExceptionClear();
    if (exception != nullptr)
        report(env, exception);

    // DestroyJavaVM returns only once the application's last non-daemon thread has ended.
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
    std::exit(0);
}

}  // namespace tavrel
