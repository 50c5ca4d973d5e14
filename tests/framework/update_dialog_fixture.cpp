// A host of libtavrel-update.so for end-to-end tests of its dialogs, with the platform layer's
// own services, as the launcher gives them: it starts the controller for the Info.plist given as
// argument, starts a user check at once, runs the application's event loop on the main thread
// and exits 0 once the check session has ended ("session ended" on standard output).
//   --ask-on-terminal  dialogs may ask on the terminal, as on the launcher's forced path
//   --console          a console application: the framework shows no dialog
//   --forced           the update must come before the application (the launcher's forced
//                      path): the offer's Quit prints "quit before application" and exits 0
//   --commands FD      read commands from file descriptor FD on a thread of its own: "ping" waits
//                      for a main-queue item and prints "pong"; "alert" shows the launcher's
//                      alert through the main queue, as the JVM thread does, and prints
//                      "alert dismissed" once it is closed; "progress" opens a progress dialog
//                      of the host (a bar at half way, with Cancel) and prints "progress 1" or
//                      "progress -1" when it is cancelled or closed; "close-progress" takes it
//                      down unanswered and prints "progress closed"
// Standard error carries the updater's log with TAVREL_LOG_STDERR set.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/alert.h"
#include "platform/application.h"
#include "platform/dialog.h"
#include "platform/main_queue.h"
#include "platform/system_log.h"
#include "platform/update_framework.h"
#include "tavrel/update.h"

namespace {

tavrel::platform::LogHandle* log_handle;

void log_line(const char* line)
{
    tavrel::platform::log_default(log_handle, "%s", line);
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void appcast_loaded(void*, void*, void*)
{
    say("appcast loaded");
}

void pong(void*)
{
    say("pong");
}

void alert(void*)
{
    tavrel::platform::run_modal_alert("The application has experienced an internal error and must quit.",
                                      "fixture.Failure: on purpose");
}

// The open progress dialog (main thread only), for "close-progress".
tavrel::platform::Dialog* progress_dialog = nullptr;

void close_progress(void*)
{
    tavrel::platform::dialog_close(progress_dialog);
    progress_dialog = nullptr;
    say("progress closed");
}

void open_progress(void*)
{
    using namespace tavrel::platform;
    DialogContent content;
    content.kind = DialogKind::progress;
    content.title = "Software Update: Sample";
    content.primary = "Downloading Sample 2.1";
    content.buttons = {{"Cancel", 1}};
    content.may_ask_on_terminal = true;  // as the launcher's forced path allows
    Dialog* dialog = dialog_open(std::move(content), [](int response) {
        progress_dialog = nullptr;
        std::printf("progress %d\n", response);
        std::fflush(stdout);
    });
    if (dialog == nullptr) {
        say("no progress dialog");
        return;
    }
    progress_dialog = dialog;
    dialog_set_progress(dialog, 0.5, "1.0 of 2.0 MB");
    say("progress shown");
}

// The forced offer's Quit, as the launcher's forced path ends: status 0, no application.
void quit_before_application()
{
    say("quit before application");
    std::_Exit(0);
}

void serve_commands(int fd)
{
    FILE* commands = fdopen(fd, "r");
    if (commands == nullptr) {
        std::perror("update_dialog_fixture: the command descriptor");
        std::_Exit(2);
    }
    char line[64];
    while (std::fgets(line, sizeof line, commands)) {
        const std::string command(line, std::strcspn(line, "\n"));
        if (command == "ping") {
            tavrel::platform::main_queue_async_and_wait(pong, nullptr);
        } else if (command == "progress") {
            tavrel::platform::main_queue_async_and_wait(open_progress, nullptr);
        } else if (command == "close-progress") {
            tavrel::platform::main_queue_async_and_wait(close_progress, nullptr);
        } else if (command == "alert") {
            tavrel::platform::main_queue_async_and_wait(alert, nullptr);
            say("alert dismissed");
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_dialog_fixture INFO_PLIST [--ask-on-terminal] "
                             "[--console] [--forced] [--commands FD]\n");
        return 2;
    }
    tavrel::platform::UpdaterHostHooks hooks{log_line, nullptr, nullptr, false, false, nullptr, nullptr};
    int commands = -1;
    for (int i = 2; i < argc; ++i) {
        hooks.console_app |= std::strcmp(argv[i], "--console") == 0;
        hooks.may_ask_on_terminal |= std::strcmp(argv[i], "--ask-on-terminal") == 0;
        if (std::strcmp(argv[i], "--forced") == 0)
            hooks.quit_before_application = quit_before_application;
        if (std::strcmp(argv[i], "--commands") == 0 && i + 1 < argc)
            commands = std::atoi(argv[++i]);
    }
    log_handle = tavrel::platform::log_create("quenmar.tavrel", "updater");
    const TavrelUpdateHost host = tavrel::platform::updater_host(hooks, argv[1]);
    const TavrelUpdaterDelegate delegate{nullptr, appcast_loaded, nullptr};
    TavrelUpdaterController* controller = tavrel_updater_controller_start(&host, &delegate);
    tavrel_updater_controller_check_for_updates(controller, nullptr);
    if (commands >= 0) {
        std::thread(serve_commands, commands).detach();
    }
    // The session's end stops the event loop (the host's check_session_ended).
    tavrel::platform::application_run();
    say("session ended");
    std::_Exit(0);
}
