// The test launcher's stand-in for the Java launch: instead of creating a JVM it prints, as one
// JSON object on standard output, the record that the process entry parsed, the command line it
// saved, and the attributes of the thread it runs on (stack, guard, name, and which of the
// signals that end a JVM it blocks or ignores), then exits with status 0. Bytes outside
// printable ASCII are written as \u00XX, so a reader recovers the exact bytes through Latin-1.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/config/burned_in_data.h"
#include "launcher/jvm_launch.h"

namespace {

void print_string(const std::string& text)
{
    std::fputc('"', stdout);
    for (unsigned char c : text) {
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c < 0x20 || c >= 0x7f)
            std::printf("\\u%04x", c);
        else
            std::fputc(c, stdout);
    }
    std::fputc('"', stdout);
}

void print_list(const char* name, const std::vector<std::string>& list)
{
    std::printf("\"%s\":[", name);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            std::fputc(',', stdout);
        print_string(list[i]);
    }
    std::printf("],");
}

const char* boolean(bool value) { return value ? "true" : "false"; }

// The signals whose Java handlers shut the JVM down, and whether this thread blocks or ignores
// each: the JVM installs its handlers only for those that are not ignored when it starts.
void print_signals()
{
    const struct {
        int number;
        const char* name;
    } signals[] = {{SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}};
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    std::vector<std::string> blocked_names, ignored_names;
    for (const auto& signal : signals) {
        if (sigismember(&blocked, signal.number) == 1)
            blocked_names.push_back(signal.name);
        struct sigaction action {};
        if (sigaction(signal.number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored_names.push_back(signal.name);
    }
    print_list("blocked_signals", blocked_names);
    print_list("ignored_signals", ignored_names);
}

}  // namespace

namespace tavrel {

void launch_java_application(int argc, char** argv)
{
    pthread_attr_t attributes;
    std::size_t stack_size = 0;
    std::size_t guard_size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_getguardsize(&attributes, &guard_size);
        pthread_attr_destroy(&attributes);
    }
    bool on_main_thread = syscall(SYS_gettid) == getpid();

    std::printf("{\"run_on_main_thread\":%s,\"console_app\":%s,\"flag_bit2\":%s,"
                "\"aggressive_updates\":%s,\"flag_bit4\":%s,\"stack_size\":%u,\"main_class\":",
                boolean(data.run_on_main_thread), boolean(data.console_app),
                boolean(data.flag_bit2), boolean(data.aggressive_updates),
                boolean(data.flag_bit4), data.stack_size);
    print_string(data.main_class);
    std::fputc(',', stdout);
    print_list("jvm_options", data.jvm_options);
    print_list("app_args", data.app_args);
    print_list("argv", std::vector<std::string>(argv, argv + argc));
    print_signals();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::printf("\"thread_name\":");
    print_string(name);
    std::printf(",\"on_main_thread\":%s,\"thread_stack_size\":%zu,\"thread_guard_size\":%zu}\n",
                boolean(on_main_thread), stack_size, guard_size);
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace tavrel
