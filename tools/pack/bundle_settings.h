// What `tavrel-pack bundle` is asked to build, and the values derived from it that are pure
// functions of the request: names, the repository location and the block of launch options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/config/block_encoding.h"

namespace tavrel {

// The file name of the Java-side launcher jar in the build's lib/, and the class-path entry of
// every bundle where the launcher looks for it (tavrel-pack puts no jar there).
inline constexpr const char* launcher_jar_name = "tavrel-launcher.jar";

// The file name of the class-data archive of --app-cds, in Contents/Resources.
inline constexpr const char* app_cds_archive_name = "app-cds.jsa";
// The file beside the ahead-of-time cache in which a training JVM of JDK 25 or newer keeps what
// the run loaded until it writes the cache (the JDK's own name for it); gone once the run ends.
inline constexpr const char* app_cds_configuration_name = "app-cds.jsa.config";

// How long a training run of --app-cds may take unless --app-cds-timeout says otherwise.
inline constexpr std::uint64_t default_training_seconds = 120;

struct BundleSettings {
    std::filesystem::path out;
    bool force = false;
    std::string main_class;
    std::vector<std::filesystem::path> jars;
    std::optional<std::string> name;
    std::optional<std::string> identifier;
    std::string version = "1.0";
    std::string revision = "0";
    std::optional<std::string> vendor;
    std::optional<std::string> repository_url;
    std::optional<std::string> feed_url;
    bool allow_insecure_feed = false;  // a feed URL that is neither https nor http to loopback
    std::optional<std::filesystem::path> public_key;  // the update key's .pub file
    std::optional<std::string> channels;  // --channels: update channels besides the default
    std::optional<std::uint64_t> check_interval;
    std::optional<std::uint64_t> first_check_delay;
    // --download-in-background: automatic checks download an update before offering it.
    bool download_in_background = false;
    std::vector<std::string> jvm_options;
    std::vector<std::string> app_args;
    std::uint32_t stack_size = default_stack_size;
    std::uint8_t flags = 0;
    std::optional<std::filesystem::path> runtime;
    bool link_runtime = false;
    // --runtime-from: an earlier release's bundle whose runtime's class-data archives this one
    // takes over when the two runtimes are otherwise the same.
    std::optional<std::filesystem::path> runtime_from;
    bool unchecked = false;  // no main-class lookup, no JVM option checks
    std::optional<std::string> modules;
    std::vector<std::string> add_modules;
    std::vector<std::filesystem::path> class_dirs;  // copied into Resources, on the class path
    std::vector<std::filesystem::path> natives;     // files and folders copied into Contents/native
    std::optional<std::filesystem::path> resources;  // its contents copied into Resources
    std::optional<std::filesystem::path> icon;       // a PNG file
    std::optional<std::filesystem::path> splash;     // a PNG, GIF or JPEG file
    std::optional<std::string> window_class;  // the windows' X11 class, when not the main class's
    std::string default_library_path;  // the runtime's own java.library.path, after the bundle's
    std::optional<std::filesystem::path> launcher;
    bool app_cds = false;
    std::vector<std::string> training_args;
    std::uint64_t training_seconds = default_training_seconds;
    // --app-cds-seconds: how long a training run of an application that does not end by itself
    // runs before it is asked to end.
    std::optional<std::uint64_t> training_run_seconds;
};

// The name lower-cased, with every run of characters other than ASCII letters and digits
// turned into one hyphen and none at either end: "My Sample App" gives "my-sample-app".
std::string file_system_name(std::string_view name);

// The X11 window class of the application's windows: --window-class, or else the one the JDK's
// toolkit gives them when the main class starts it, the main class's name with every "." as
// "-" (a superclass whose static initialiser starts it gives its own name instead).
std::string window_class(const BundleSettings& settings);

// The display name: --name, or else the main class's name after its last dot.
std::string display_name(const BundleSettings& settings);

// The update site's location for the app.repositoryUrl option: the given one, or else the feed
// URL without its scheme and without its last "/" and what follows it.
std::optional<std::string> repository_url(const BundleSettings& settings);

// Throws std::runtime_error with a message for the user when the request cannot make a working
// bundle: no main class, jars with clashing or unusable file names, a name that gives no file
// system name, values that would be changed by the launcher's "&&" substitution, JVM options
// that check_jvm_options refuses (unless unchecked), a feed URL that is not https or http to a
// loopback host (unless allow_insecure_feed), a public key without a feed URL; with app_cds, a
// jar named like the archive or a JVM option
// of the user's that names a class-data archive of its own.
void check_bundle_settings(const BundleSettings& settings);

// The warnings that building the bundle prints, one line each: a user's java.library.path
// joined to the bundle's, a feed URL let through by allow_insecure_feed, and a feed without a
// public key.
std::vector<std::string> bundle_warnings(const BundleSettings& settings);

// The name in Contents/Resources of the --splash image: "splash" and the image's extension,
// lower-cased. Empty without --splash.
std::string splash_name(const BundleSettings& settings);

// The name in Contents/Resources of a --class-dir folder: its last component.
std::string class_dir_name(const std::filesystem::path& folder);

// The names in Contents/Resources of the class path's entries, in class-path order: the jars,
// the --class-dir folders, then, with a linked JDK, the Java-side launcher jar (a jlink runtime
// holds the launcher's classes as a module of its own, in its class-data archive). No bundle
// carries that jar: the launcher defines the classes built into it when the jar the class path
// names is not there, which costs a start less than opening a second jar, with or without an
// application class-data archive.
std::vector<std::string> resource_jar_names(const BundleSettings& settings);

// The folder of the bundle's own native libraries, relative to Contents; java.library.path
// names it first.
inline constexpr const char* native_folder_name = "native";

// Throws std::runtime_error with one line for a JVM option that the launcher's JVM would refuse
// or read differently from what was meant: a word without its leading "-", or the first word of
// an option that `java` takes as two words (the JVM takes "--add-exports=VALUE" only), with the
// "=" form to use instead.
void check_jvm_options(const std::vector<std::string>& options);

// A -Djava.library.path among the user's JVM options (the last one, which java would take).
inline constexpr const char* library_path_prefix = "-Djava.library.path=";
std::optional<std::string> user_library_path(const BundleSettings& settings);

// The block the bundle's launcher carries: the bundle's own options first, then the user's. A
// user's java.library.path is joined to the bundle's: the bundle's native folder, the user's
// folders, the JVM's default.
BlockContent bundle_block(const BundleSettings& settings);

// What --app-cds trains: a dynamic class-data archive, or, on a runtime of JDK 25 or newer,
// the JDK's ahead-of-time cache, which also keeps the classes linked and their method
// profiles. Either is the file app_cds_archive_name in Contents/Resources.
enum class ArchiveKind { dynamic_archive, aot_cache };

// The block of the training run: bundle_block with the option that writes the class-data
// archive at the JVM's exit after the bundle's own options, and without aggressive updates, so
// that training never waits on the network.
BlockContent training_block(const BundleSettings& settings, ArchiveKind kind);

// The block of a bundle whose training run left an archive of `archive_size` bytes:
// bundle_block with the options that use the archive (and archive_size_option) after the
// bundle's own options. The JVM warns on standard output when it cannot use the archive (the
// bundle was moved, the runtime changed); that warning is turned off, and the JVM then starts
// with the runtime's own archive.
BlockContent archive_block(const BundleSettings& settings, ArchiveKind kind,
                           std::uintmax_t archive_size);

}  // namespace tavrel
