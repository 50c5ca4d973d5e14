// The stages of the JVM launch, shared by the files that implement them: option assembly
// (jvm_options.cpp, with the class-data archive check of class_data_archive.cpp), Java strings
// from command-line bytes (java_strings.cpp), the splash screen (splash_screen.cpp), creation and
// bootstrap (jvm_bootstrap.cpp), and the end of the process with its report of an escaped
// exception (exit_status.cpp).
#pragma once

#include <jni.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/burned_in_data.h"

namespace tavrel {

// "-Dsun.java.command=" followed by the main class, then one blank and each built-in argument,
// then one blank and each command-line argument after the program name; nothing is quoted.
std::string command_option(const std::string& main_class, const std::vector<std::string>& app_args,
                           int argc, char** argv);

// The bundle's Resources directory for an executable at `executable_path`: the directory part
// followed by "/../Resources/", canonicalised; the string as built when canonicalisation fails.
// A path with no "/" counts as lying in ".".
std::string resources_dir(std::string_view executable_path);

// Every "&&" replaced by `app_dir`, left to right, without overlaps; inserted text is never
// scanned again.
std::string expand_placeholders(std::string_view option, std::string_view app_dir);

// When the options record the size of the application's class-data archive and the archive's
// file has another size (or is missing), removes the option that names it, with one log line:
// the JVM would map a cut archive and fail with SIGBUS. One stat; the file is never read.
void leave_out_damaged_archive(std::vector<std::string>& options);

// Whether the JVM reads the option's value as a list of paths separated by ':'.
bool is_path_list_option(std::string_view option);

// A new Java string from UTF-8 bytes: each well-formed sequence gives its character, and every
// piece that is not one gives U+FFFD, as with the java command. Null with an exception pending
// when the JVM has no memory for it.
jstring java_string(JNIEnv* env, std::string_view bytes);

// The virtual machine's options, assembled for one launch. The options are copied from the
// burned-in record, never written back into it.
struct JvmInitArgs {
    std::vector<std::string> options;   // in the order the virtual machine gets them
    std::vector<JavaVMOption> records;  // filled by init_args, pointing into `options`

    // The record for JNI_CreateJavaVM. It points into this value, which must therefore live, and
    // `options` stay unchanged, for as long as the virtual machine does.
    JavaVMInitArgs init_args();
};

// The record's JVM options with the command option appended, every "&&" placeholder replaced by
// the bundle's Resources directory and a damaged class-data archive left out. Clears the
// environment's JVM option variables. Ends the process through bail when the executable's path
// does not fit or the bundle's path holds ':' where a path-list option needs it.
JvmInitArgs assemble_jvm_init_args(const BurnedInData& record, int argc, char** argv);

// The block option that names the splash image of --splash, after the "&&" expansion an absolute
// path ("-Dapp.splash=&&/splash.png").
inline constexpr std::string_view splash_option_prefix = "-Dapp.splash=";

// With a splash option among `options` (the assembled ones), shows its image through the runtime's splash-screen
// library before the JVM exists; without a display or without that library, nothing happens.
void show_splash_screen(const std::vector<std::string>& options);

// The pending-exception check: with an exception pending, describe it on standard error and
// exit with status 1; otherwise return.
void exit_on_pending_exception(JNIEnv* env);

// Takes over when the application's main method has returned on this thread: status 0 after
// the virtual machine has shut down, or the report of the escaped exception and status 1.
[[noreturn]] void end_launch(JavaVM* vm, JNIEnv* env);

}  // namespace tavrel
