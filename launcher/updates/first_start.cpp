// The first start after an install and the rollback (install/first_start_marker.h holds the
// operations): a version that has never reached its main method is marked when it starts; a
// start that finds that mark, unheld, knows that the last one died before main and restores the
// previous version. The quit before a relaunch asks the Java side through JNI.
#include "launcher/updates/first_start.h"

#include <jni.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "info_plist/keys.h"
#include "install/clean_up.h"
#include "install/failed_version.h"
#include "install/first_start_marker.h"
#include "install/install_steps.h"
#include "install/relaunch.h"
#include "install/roll_back.h"
#include "launcher/updates/updater_internal.h"
#include "messages/messages.h"
#include "platform/alert.h"
#include "platform/bundle.h"
#include "platform/dynamic_library.h"
#include "platform/thread.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The bundle's folder, cut as text from the Contents path (absolute, from the kernel): every
// start needs it, and the general path parser costs more than the rest of the marker's check.
// Empty when the executable's path is unknown.
std::string bundle_folder()
{
    const std::string contents = platform::main_bundle_contents_path();
    const std::size_t slash = contents.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : contents.substr(0, slash);
}

// A value of the Info.plist at the bundle's path, read now: before a rollback it is the failed
// version's, after it the restored one's. Read by path: once the folders are exchanged, this
// process's own executable lies in the failed version's folder.
std::string bundle_value(const fs::path& bundle, const char* key, const char* fallback)
{
    const info_plist::ReadResult info = platform::bundle_info((bundle / "Contents").string());
    if (!info.plist)
        return fallback;
    return info_plist::string_value(*info.plist, key).value_or(fallback);
}

void log_line(const std::string& line)
{
    updater_log("%s", line.c_str());
}

std::string bundle_identifier(const fs::path& bundle)
{
    return bundle_value(bundle, info_plist::identifier_key, "");
}

// Remembered before the rollback, so that automatic checks stop offering the version that
// failed even when this process is killed right after it: a second rollback is then the worst.
void remember_failed(const fs::path& bundle)
{
    const std::string version = bundle_value(bundle, info_plist::bundle_version_key, "");
    const std::optional<fs::path> record = install::failed_version_path(bundle_identifier(bundle));
    if (version.empty() || !record) {
        log_line("The version that failed to start cannot be remembered: its identifier or "
                 "version is missing, or no state folder is set.");
        return;
    }
    try {
        install::remember_failed_version(*record, version);
    } catch (const std::exception& e) {
        log_line(std::string("The version that failed to start cannot be remembered: ") + e.what());
    }
}

[[noreturn]] void roll_back_and_restart(const fs::path& bundle, const fs::path& previous, bool console_app)
{
    using messages::Language;
    using messages::Text;
    const std::string name = bundle_value(bundle, info_plist::name_key, "");
    const std::string failed_version = bundle_value(bundle, info_plist::short_version_key, "");
    remember_failed(bundle);
    install::roll_back(bundle, previous);
    const std::string restored_version = bundle_value(bundle, info_plist::short_version_key, "");
    // The log says it in English, the user reads it in their language.
    auto message_in = [&](Language language) {
        const std::string shown_name =
            name.empty() ? messages::text_in(language, Text::the_application) : name;
        return messages::text_in(language, Text::rolled_back,
                                 {shown_name, failed_version, restored_version});
    };
    log_line(message_in(Language::en));
    const std::string message = message_in(messages::shown_language());
    if (console_app)
        std::fprintf(stderr, "%s\n", message.c_str());
    else
        platform::run_modal_alert(message.c_str(), messages::text(Text::rolled_back_details).c_str());
    const fs::path launcher =
        bundle / "Contents" / "MacOS" / bundle_value(bundle, info_plist::executable_key, "");
    install::relaunch_now(launcher);
    // This process's own files went with the failed version: it cannot go on.
    std::fprintf(stderr, "%s\n", messages::text(Text::restored_cannot_start, {launcher.string()}).c_str());
    std::exit(1);
}

// The previous version's removal, on a thread of its own from just before the main method. An
// exit (the main method returned, System.exit) waits a little for it, so that an application
// that quits at once still leaves a clean folder; what a longer removal or a kill cuts short,
// the removal marker hands on to the next start. Made only by a first start, and never freed:
// the thread and the exit handler may outlive every other owner.
struct Removal {
    std::mutex mutex;
    std::condition_variable ended;
    bool running = true;
};
Removal* removal = nullptr;

constexpr std::chrono::seconds removal_wait_at_exit{3};

// The bundle's path as the start found it: an install by another copy may later move this
// process's folder away from that path. Made once and never destroyed, as exit may come from
// any thread while another reads it.
std::string& started_bundle()
{
    static std::string* path = new std::string;
    return *path;
}

// An exit handler of on_exit: atexit would reach the C++ runtime's registration, which holds
// only the record's destructor.
void wait_for_removal_at_exit(int, void*)
{
    std::unique_lock lock(removal->mutex);
    removal->ended.wait_for(lock, removal_wait_at_exit, [] { return !removal->running; });
}

}  // namespace

void check_first_start(bool console_app)
{
    const std::string bundle = bundle_folder();
    if (bundle.empty())
        return;
    started_bundle() = bundle;
    try {
        const install::FirstStart start = install::begin_start(bundle);
        switch (start.state) {
        case install::FirstStart::State::failed_before:
            roll_back_and_restart(bundle, start.previous, console_app);
        case install::FirstStart::State::first_attempt:
            log_line("First start after an update; the previous version is kept until the "
                     "application has started.");
            return;
        case install::FirstStart::State::removal_unfinished: {
            // An earlier process ended before it had removed the previous version.
            log_line("The removal of the version before the last update was cut short; it is "
                     "finished now.");
            const install::IdentifierReader identifier_of = bundle_identifier;
            install::finish_previous_removal(bundle, start.previous, &identifier_of);
            return;
        }
        case install::FirstStart::State::confirmed:
        case install::FirstStart::State::attempt_in_progress:
            return;
        }
    } catch (const std::exception& e) {
        // The update's own state cannot stop the application from starting.
        log_line(std::string("The state of the last update cannot be read: ") + e.what());
    }
}

void note_main_method_reached()
{
    try {
        const std::string bundle = bundle_folder();
        std::string recorded_by_removal;
        const fs::path previous = install::confirm_first_start(bundle, &recorded_by_removal);
        if (!recorded_by_removal.empty())
            log_line("The start of the updated version is recorded by removing its marker (" +
                     recorded_by_removal + "); the previous version is left for the next update "
                     "to remove.");
        if (previous.empty())
            return;
        log_line("The updated version has started; the previous version is removed.");
        removal = new Removal;
        on_exit(wait_for_removal_at_exit, nullptr);
        std::thread([bundle, previous] {
            platform::name_this_thread("tavrel-cleanup");
            install::install_step("previous-removal-started");
            try {
                install::finish_previous_removal(bundle, previous, nullptr);
            } catch (const std::exception& e) {
                log_line(std::string("The removal of the previous version cannot be recorded: ") +
                         e.what());
            }
            {
                const std::lock_guard lock(removal->mutex);
                removal->running = false;
            }
            removal->ended.notify_all();
        }).detach();
    } catch (const std::exception& e) {
        log_line(std::string("The start of the updated version cannot be recorded: ") + e.what());
    }
}

void start_replaced_bundle_instead()
{
    if (started_bundle().empty())
        return;
    const fs::path bundle(started_bundle());
    const std::string executable = bundle_value(bundle, info_plist::executable_key, "");
    const fs::path launcher = bundle / "Contents" / "MacOS" / executable;
    // The kernel keeps this process's executable as it was found, also once moved or removed.
    std::error_code error;
    if (!executable.empty() && fs::equivalent(launcher, "/proc/self/exe", error))
        return;  // the bundle's path still holds this very version
    log_line("The application at " + bundle.string() + " was replaced while this copy waited; "
             "the version there starts instead.");
    if (!executable.empty())
        install::relaunch_now(launcher);  // returns only after a line that says why it failed
    else
        std::fprintf(stderr, "%s\n",
                     messages::text(messages::Text::replaced_cannot_start, {bundle.string()}).c_str());
    std::exit(1);
}

void quit_application_for_update()
{
    // Looked up rather than linked, so that the updater's code needs no virtual machine: on the
    // forced path of the version probe none exists, and nothing needs to quit.
    using GetCreatedVMs = jint (*)(JavaVM**, jsize, jsize*);
    auto get_vms = reinterpret_cast<GetCreatedVMs>(platform::process_symbol("JNI_GetCreatedJavaVMs"));
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (get_vms == nullptr || get_vms(&vm, 1, &count) != JNI_OK || count == 0) {
        install::install_step("quit-requested");
        std::exit(0);
    }
    JNIEnv* env = nullptr;
    const bool attached = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK;
    if (!attached && vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        std::exit(0);
    jclass updater = env->FindClass("quenmar/tavrel/updater/OnlineUpdater");
    jmethodID quit = updater ? env->GetStaticMethodID(updater, "quitForUpdate", "()V") : nullptr;
    if (quit == nullptr) {
        // An application with an older updater class: it ends without its listeners.
        env->ExceptionClear();
        log_line("The application cannot be asked to quit; it ends now for the update.");
        std::exit(0);
    }
    install::install_step("quit-requested");
    env->CallStaticVoidMethod(updater, quit);
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        std::exit(0);
    }
    if (!attached)
        vm->DetachCurrentThread();
}

}  // namespace tavrel
