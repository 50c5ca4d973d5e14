// The process entry: main, the static initialiser of the launch configuration, and the start of
// the JVM thread. A start goes through these files, in this order:
//  1. Before main: the process's end is arranged (platform/linux/application.cpp: exit flushes
//     every stdio stream and skips the libraries' exit-time destructors), then the burned-in
//     block (its format in launcher/config/block_format.h) is parsed into tavrel::data
//     (launcher/config/burned_in_data.cpp).
//  2. main gives each standard stream it was started without /dev/null
//     (platform/linux/standard_streams.cpp), saves the command line and starts the updater
//     (launcher/updates/setup_updater.cpp); its aggressive-update probe (version_probe.cpp)
//     may end the process before any JVM.
//  3. main starts the JVM thread with the block's stack size (platform/linux/thread.cpp) and
//     parks the main thread in its run loop (platform/linux/run_loop.cpp); with
//     run_on_main_thread it runs the launch itself.
//  4. The JVM options (launcher/jvm_options.cpp): the command option, the environment's option
//     variables, the "&&" placeholder, a ':' in the bundle's path, and a damaged class-data
//     archive (class_data_archive.cpp).
//  5. A splash image of the bundle's (splash_screen.cpp), then the JVM's creation, the native
//     update-check method and the application's bootstrap through the Java-side launcher
//     (jvm_bootstrap.cpp), with the arguments as Java strings (java_strings.cpp).
//  6. The end (exit_status.cpp): status 0 once DestroyJavaVM returns, or the escaped exception's
//     stack trace, its alert (launcher/fatal.cpp) and status 1.
#include "launcher/config/burned_in_data.h"
#include "launcher/config/reserved_area.h"
#include "launcher/fatal.h"
#include "launcher/jvm_launch.h"
#include "launcher/updates/updater.h"
#include "platform/application.h"
#include "platform/run_loop.h"
#include "platform/standard_streams.h"
#include "platform/thread.h"

namespace {

// The record of the burned-in block; a block that runs past the area ends the process here,
// before main, with one line. exit may come from any thread while others still run (the main
// thread inside an alert, the JVM's threads inside their libraries), so the process ends before
// any library's exit-time destructor. Arranged before the record is built, so that its
// destructor still runs at exit.
tavrel::BurnedInData parsed_record()
{
    tavrel::platform::application_end_before_library_destructors();
    tavrel::BurnedInData record;
    if (auto damage = tavrel::parse_block({tavrel::reserved_area(), tavrel::reserved_area_size}, record))
        tavrel::bail(tavrel::messages::Text::launch_configuration_damaged, {*damage});
    return record;
}

}  // namespace

namespace tavrel {

// The program's only static initialiser.
BurnedInData data(parsed_record());

void run_cocoa_event_loop();

}  // namespace tavrel

namespace {

int g_argc;
char** g_argv;

void run_jvm(void*)
{
    tavrel::launch_java_application(g_argc, g_argv);
}

void do_nothing(tavrel::platform::RunLoopTimer*, void*) {}

}  // namespace

namespace tavrel {

// Parks the main thread in its run loop, serving the main queue, until the loop has nothing
// left to serve. A timer that never fires keeps the default mode from ever being empty, so in
// practice this returns only when the process ends.
void run_cocoa_event_loop()
{
    platform::RunLoopTimer* timer = platform::run_loop_timer_create(1e20, 0.0, do_nothing, nullptr);
    platform::run_loop_add_timer(platform::current_run_loop(), timer);
    platform::run_loop_timer_release(timer);
    while (platform::run_loop_run_in_mode(1e20, false) != platform::RunResult::finished) {
    }
}

}  // namespace tavrel

int main(int argc, char** argv)
{
    // Before the first file is opened, so that none can take the place of a closed stream.
    tavrel::platform::standard_streams_keep_open();
    g_argc = argc;
    g_argv = argv;
    tavrel::setup_updater(tavrel::data.aggressive_updates, tavrel::data.console_app,
                          tavrel::data.run_on_main_thread);

    if (tavrel::data.run_on_main_thread)
        run_jvm(nullptr);

    // A stack size that the system refuses gives the thread the default one, with a log line.
    if (auto error = tavrel::platform::thread_start("java-main", tavrel::data.stack_size, run_jvm, nullptr))
        tavrel::bail(tavrel::messages::Text::java_thread_not_started, {*error});

    tavrel::run_cocoa_event_loop();
    return 0;
}
