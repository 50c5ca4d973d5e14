// The floor of the start-up benchmark: the least an in-process launcher can do. It creates the
// virtual machine on a thread with a 2 MiB stack, calls the main class's main method, and
// destroys the machine, as the JDK's own launcher does, with nothing else on the way.
//   tavrel-bench-floor [-JVM-OPTION ...] MAIN.CLASS [ARGUMENT ...]
#include <jni.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

int g_argc;
char** g_argv;

// Exits with status 1 when the last JNI step left an exception pending, as `java` does.
void exit_on_exception(JNIEnv* env)
{
    if (env->ExceptionOccurred() != nullptr) {
        env->ExceptionDescribe();
        std::exit(1);
    }
}

void* run_java(void*)
{
    int first_non_option = 1;
    while (first_non_option < g_argc && g_argv[first_non_option][0] == '-')
        ++first_non_option;
    if (first_non_option == g_argc) {
        std::fputs("usage: tavrel-bench-floor [-JVM-OPTION ...] MAIN.CLASS [ARGUMENT ...]\n", stderr);
        std::exit(2);
    }

    // The options point straight into argv, which lives as long as the process.
    JavaVMOption options[64];
    int option_count = first_non_option - 1;
    if (option_count > 64) {
        std::fputs("tavrel-bench-floor: at most 64 JVM options\n", stderr);
        std::exit(2);
    }
    for (int i = 0; i < option_count; ++i) {
        options[i].optionString = g_argv[1 + i];
        options[i].extraInfo = nullptr;
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = option_count;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jint created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != JNI_OK) {
        std::fprintf(stderr, "tavrel-bench-floor: JNI_CreateJavaVM failed: %d\n", created);
        std::exit(1);
    }

    // FindClass wants slashes; the command line has the dotted name, rewritten in place.
    char* main_class_name = g_argv[first_non_option];
    for (char* c = main_class_name; *c != '\0'; ++c) {
        if (*c == '.')
            *c = '/';
    }
    jclass main_class = env->FindClass(main_class_name);
    exit_on_exception(env);
    jmethodID main = env->GetStaticMethodID(main_class, "main", "([Ljava/lang/String;)V");
    exit_on_exception(env);
    jclass string_class = env->FindClass("java/lang/String");
    exit_on_exception(env);
    jsize argument_count = g_argc - first_non_option - 1;
    jobjectArray arguments = env->NewObjectArray(argument_count, string_class, nullptr);
    exit_on_exception(env);
    for (jsize i = 0; i < argument_count; ++i) {
        env->SetObjectArrayElement(arguments, i, env->NewStringUTF(g_argv[first_non_option + 1 + i]));
        exit_on_exception(env);
    }

    env->CallStaticVoidMethod(main_class, main, arguments);
    int status = env->ExceptionOccurred() != nullptr ? 1 : 0;
    if (status != 0)
        env->ExceptionDescribe();
    vm->DetachCurrentThread();
    vm->DestroyJavaVM();
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv)
{
    g_argc = argc;
    g_argv = argv;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_java, nullptr) != 0) {
        std::fputs("tavrel-bench-floor: cannot start the Java thread\n", stderr);
        return 1;
    }
    pthread_join(thread, nullptr);
    return 1;  // not reached: the Java thread ends the process
}
