// tavrel-pack: encodes launch configuration blocks, burns them into built launchers, shows
// what a launcher carries, and builds application bundles. This file is the command line only;
// each subcommand's work lives in a file of its own.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/include/tavrel/update.h"
#include "launcher/config/block_encoding.h"
#include "launcher/config/block_format.h"
#include "tools/pack/bundle.h"
#include "tools/pack/bundle_identity.h"
#include "tools/pack/burn.h"
#include "tools/pack/command_line.h"
#include "tools/pack/file_io.h"
#include "tools/pack/interruption.h"
#include "tools/pack/package.h"
#include "tools/pack/show.h"
#include "tools/pack/update_commands.h"

namespace {

using namespace tavrel;

// The exit status for a command line that CLI11 rejects. What is found wrong after parsing, such
// as a --check-interval of 0, goes through main's handler and ends with 1 instead.
constexpr int usage_status = 2;

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION must be tavrel's version, from the build"
#endif

// What --version prints: the version, then the two formats a bundle's parts must agree on.
std::string version_text()
{
    // TAVREL_VERSION has to be a string literal: it is joined to its neighbours by the compiler
    // before the first + is applied.
    return "tavrel-pack " TAVREL_VERSION "\n"
           "block format " + std::to_string(block_format_version) + " (" +
           std::to_string(reserved_area_size) + "-byte area)\n"
           "update framework interface " + std::to_string(TAVREL_UPDATE_INTERFACE_VERSION);
}

// Every error is one line: CLI11's and the system's texts may hold line breaks.
int report_error(const std::string& message, int status)
{
    // Each line break becomes one blank, so a "\r\n" leaves two. The status is handed back so that
    // a caller can print and return in a single statement.
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "tavrel-pack: %s\n", line.c_str());
    return status;
}

// The values and named flags shared by `block` and `bundle`.
struct LaunchOptions {
    // The number is kept as text until flags_byte() reads it, which lets an empty string mean that
    // the option was not given. The same goes for stack_size.
    std::string flags;
    bool console = false;
    bool run_on_main_thread = false;
    bool aggressive_updates = false;
    std::string stack_size;
    std::vector<std::string> jvm_options;
    std::vector<std::string> app_args;

    // Starts from the raw --flags byte, or 0 without one, and ORs in the bit of each named flag. A
    // named flag can therefore set a bit but not clear one that the raw byte already holds. The
    // limit of 255 is the largest value the cast to a byte keeps whole. For `bundle` the raw text
    // stays empty, since that command does not register --flags.
    std::uint8_t flags_byte() const
    {
        std::uint8_t byte = flags.empty() ? 0
                                          : static_cast<std::uint8_t>(parse_number(flags, 255, "--flags"));
        if (run_on_main_thread)
            byte |= flag_run_on_main_thread;
        if (console)
            byte |= flag_console_app;
        if (aggressive_updates)
            byte |= flag_aggressive_updates;
        return byte;
    }

    // The limit 0xFFFFFFFF is the largest value that fits the 32-bit result, so the cast drops
    // nothing. Without --stack-size the block format's default applies.
    std::uint32_t stack_bytes() const
    {
        return stack_size.empty()
                   ? default_stack_size
                   : static_cast<std::uint32_t>(parse_number(stack_size, 0xFFFFFFFFu, "--stack-size"));
    }
};

// Options given several times keep every value in order; one value per occurrence, so a
// value that begins with "-" is written as --option=VALUE.
CLI::Option* add_list(CLI::App* command, const std::string& name, std::vector<std::string>& into,
                      const std::string& help)
{
    // Left to itself, CLI11 lets an option bound to a vector swallow the words that follow it.
    // Taking one value per occurrence, with extra arguments off, stops that, and TakeAll gathers
    // the occurrences: "--arg=a --arg=b" gives {"a", "b"}.
    return command->add_option(name, into, help)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

// Binds the options to the fields of `launch` by reference, so that object must stay in place
// until parsing is over. --aggressive-updates is not registered here although its field lives in
// LaunchOptions: the block and bundle commands each add it themselves. `with_raw_flags` is true
// for `block` only.
void add_launch_options(CLI::App* command, LaunchOptions& launch, bool with_raw_flags)
{
    if (with_raw_flags)
        command->add_option("--flags", launch.flags,
                            "raw flags byte, decimal or 0x hex (the named flags are OR-ed into it)");
    command->add_flag("--console", launch.console, "console application: no alert, no GUI updater");
    command->add_flag("--run-on-main-thread", launch.run_on_main_thread,
                      "run the Java application on the process's main thread");
    command->add_option("--stack-size", launch.stack_size,
                        "stack size of the JVM thread in bytes (default 2097152)");
    add_list(command, "--option", launch.jvm_options,
             "a JVM option (--option=VALUE); repeat for more, in order");
    add_list(command, "--arg", launch.app_args,
             "a built-in application argument (--arg=VALUE); repeat for more, in order");
}

// Filled by CLI11 during parsing and read by run_block afterwards. The other command structs work
// the same way, each paired with its own add and run functions.
struct BlockCommand {
    std::string out;
    std::string main_class;
    LaunchOptions launch;
};

struct BurnCommand {
    std::string launcher;
    std::string block;
    std::string out;
};

struct ShowCommand {
    std::string launcher;
    bool json = false;
};

// Options whose values need no further work are bound straight into `settings`. The other fields
// hold raw text and lists that run_bundle converts and copies over before it builds.
struct BundleCommand {
    BundleSettings settings;
    std::vector<std::string> jars;
    std::vector<std::string> class_dirs;
    std::vector<std::string> natives;
    std::string check_interval;
    std::string first_check_delay;
    std::string training_timeout;
    std::string training_run_seconds;
    LaunchOptions launch;
};

// --app-cds takes every word after it as a training argument, even words that begin with "-".
constexpr const char* app_cds_option = "--app-cds";
// At most a week: a bound, not a way round it.
constexpr std::uint64_t longest_training_seconds = 604800;

// The numbers are parsed and the block is encoded before the write begins, so a value that is
// refused on the way leaves no output file behind.
void run_block(const BlockCommand& command)
{
    BlockContent content;
    content.flags = command.launch.flags_byte();
    content.stack_size = command.launch.stack_bytes();
    content.main_class = command.main_class;
    content.jvm_options = command.launch.jvm_options;
    content.app_args = command.launch.app_args;
    write_file_atomically(command.out, encode_block(content), 0644);
}

void run_burn(const BurnCommand& command)
{
    std::vector<char> block = read_file(command.block);
    // The block is checked before the launcher is touched. The error is thrown again with the
    // block's path in front, because the check sees only bytes and cannot say which file they came
    // from.
    try {
        check_block(block);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(command.block + ": " + error.what());
    }
    burn_launcher_file(command.launcher, block, command.out);
}

void run_show(const ShowCommand& command)
{
    std::error_code ignored;  // a path that cannot be looked at is read as a launcher, and refused
    // A folder is shown as a bundle and anything else is read as a launcher image. The overload
    // with an error code returns false instead of throwing, so a missing path reaches read_file
    // below.
    if (std::filesystem::is_directory(command.launcher, ignored)) {
        BurnedBlock block;
        // One call gives both halves of the output: the identity is returned, and `block` is
        // filled through the reference.
        BundleIdentity identity = read_bundle_identity(command.launcher, block);
        std::string text = command.json ? bundle_json(identity, block) + "\n"
                                        : describe_bundle(identity) + describe_block(block);
        // Written by length rather than as a C string, so a zero byte in the text would not cut it
        // short.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    std::vector<char> image = read_file(command.launcher);
    BurnedBlock block;
    try {
        block = read_burned_block(image);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(command.launcher + ": " + error.what());
    }
    std::string text = command.json ? block_json(block) + "\n" : describe_block(block);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Completes `command.settings` in place, which is why the parameter is not const. The lists are
// appended to, so a second call with the same command would add each jar, folder and native
// library twice.
void run_bundle(BundleCommand& command)
{
    BundleSettings& settings = command.settings;
    for (const std::string& jar : command.jars)
        settings.jars.emplace_back(jar);
    for (const std::string& folder : command.class_dirs)
        settings.class_dirs.emplace_back(folder);
    for (const std::string& native : command.natives)
        settings.natives.emplace_back(native);
    settings.flags = command.launch.flags_byte();
    settings.stack_size = command.launch.stack_bytes();
    settings.jvm_options = command.launch.jvm_options;
    settings.app_args = command.launch.app_args;
    if (!command.check_interval.empty()) {
        // The number is stored before the test for zero, which does no harm since the exception
        // ends the run before build_bundle. A --first-check-delay of 0 gets no such test below.
        settings.check_interval = parse_number(command.check_interval, 0xFFFFFFFFu, "--check-interval");
        if (*settings.check_interval == 0)
            throw std::runtime_error("--check-interval must be at least 1 second");
    }
    if (!command.first_check_delay.empty())
        settings.first_check_delay =
            parse_number(command.first_check_delay, 0xFFFFFFFFu, "--first-check-delay");
    // This has to come before --app-cds-seconds is handled, because the comparison there reads
    // training_seconds, either as set here or at its default.
    if (!command.training_timeout.empty())
        settings.training_seconds =
            parse_number(command.training_timeout, longest_training_seconds, "--app-cds-timeout");
    if (!command.training_run_seconds.empty()) {
        settings.training_run_seconds = parse_number(command.training_run_seconds,
                                                     longest_training_seconds, "--app-cds-seconds");
        // Equality is refused too, since the application still needs time to exit and write its
        // archive after being asked to end. With a timeout of 120, a run of 119 seconds is
        // accepted and one of 120 is not.
        if (*settings.training_run_seconds >= settings.training_seconds)
            throw std::runtime_error("--app-cds-seconds must be shorter than --app-cds-timeout (" +
                                     std::to_string(settings.training_seconds) +
                                     " s), which bounds the whole training run");
    }
    // The application takes the main thread, whose run loop then never runs: the framework is
    // never started. Packing goes on, since the bundle runs, but not without a word.
    if (command.launch.run_on_main_thread && settings.feed_url)
        std::fprintf(stderr,
                     "tavrel-pack: warning: with --run-on-main-thread the update framework never "
                     "starts, so the bundle gets no automatic or requested update checks from "
                     "--feed-url (only --aggressive-updates still checks before the start)\n");
    build_bundle(settings);
}

// Each option that takes a value, so that "--name=" can mean an empty value.
std::set<std::string> value_option_names(const CLI::App& app)
{
    // The filter that accepts everything makes CLI11 return all registered subcommands; without a
    // filter it would return only those already parsed. A type size of 0 marks a plain flag, which
    // takes no value. CLI11 stores long names without their dashes, so they are put back here. The
    // set is complete only if every subcommand was added before this call.
    std::set<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        for (const CLI::Option* option : command->get_options())
            if (option->get_type_size() != 0)
                for (const std::string& name : option->get_lnames())
                    names.insert("--" + name);
    return names;
}

// The returned subcommand belongs to `app`. main keeps the pointer to ask, after parsing, whether
// this command was the one given.
CLI::App* add_block_command(CLI::App& app, BlockCommand& block)
{
    CLI::App* command = app.add_subcommand("block", "write a launch configuration block to a file");
    command->add_option("--out", block.out, "the block file to write")->required();
    // Required and yet allowed to be empty: a block without a main class has to be asked for with
    // "--main-class=", so that leaving the option out by mistake is still reported.
    command->add_option("--main-class", block.main_class, "the main class, dotted (may be empty)")
        ->required();
    add_launch_options(command, block.launch, true);
    command->add_flag("--aggressive-updates", block.launch.aggressive_updates,
                      "check for a newer version before the application starts");
    return command;
}

// Only the three paths are collected here. The contents of the block file are not looked at until
// run_burn.
CLI::App* add_burn_command(CLI::App& app, BurnCommand& burn)
{
    CLI::App* command =
        app.add_subcommand("burn", "copy a launcher with a block burned into its reserved area");
    command->add_option("--launcher", burn.launcher, "the launcher to copy")->required();
    command->add_option("--block", burn.block, "the block file (from tavrel-pack block)")->required();
    command->add_option("--out", burn.out, "the launcher to write (may be --launcher itself)")
        ->required();
    return command;
}

CLI::App* add_show_command(CLI::App& app, ShowCommand& show)
{
    CLI::App* command = app.add_subcommand(
        "show", "print the block burned into a launcher, or a bundle's identity and its block");
    // A name without leading dashes makes this a positional argument, so the path is given as a
    // bare word.
    command->add_option("LAUNCHER_OR_BUNDLE", show.launcher, "a launcher, or a bundle folder (APP.app)")
        ->required();
    command->add_flag("--json", show.json,
                      "print one JSON object; each string's bytes are the code points U+00..U+FF");
    return command;
}

// Registers the options and the rules between them, so that a combination that makes no sense is a
// usage error before any work starts. An option named in needs() or excludes() must already exist,
// which is why --feed-url, --link-runtime and --app-cds keep their pointers and stand before the
// options that refer to them.
CLI::App* add_bundle_command(CLI::App& app, BundleCommand& bundle)
{
    BundleSettings& settings = bundle.settings;
    CLI::App* command = app.add_subcommand("bundle", "build an application bundle");
    command->add_option("--out", settings.out, "the bundle directory to create, e.g. Sample.app")
        ->required();
    command->add_flag("--force", settings.force,
                      "replace --out when it is a bundle built by tavrel-pack that holds none of "
                      "the inputs");
    command->add_option("--main-class", settings.main_class,
                        "the main class, dotted (default: the first jar's Main-Class)");
    // At least one jar is required, and the order is kept because it becomes the class-path order.
    // The paths are collected as strings and turned into settings.jars by run_bundle.
    add_list(command, "--jar", bundle.jars,
             "an application jar, or a folder of jars (in name order); repeat for more, in "
             "class-path order; the jars their manifests' Class-Path names come along")
        ->required();
    add_list(command, "--class-dir", bundle.class_dirs,
             "a folder of classes or resources, copied into the bundle and put on the class path "
             "after the jars; repeat for more");
    add_list(command, "--native", bundle.natives,
             "a native library, or a folder of them, copied into Contents/native, which "
             "java.library.path names before the JVM's own folders; repeat for more");
    command->add_option("--icon", settings.icon,
                        "a PNG file: the application's icon, in the bundle and its desktop entry");
    command->add_option("--splash", settings.splash,
                        "a PNG, GIF or JPEG image shown from the start until the application's "
                        "first window, as java -splash: shows it");
    command->add_option("--resources", settings.resources,
                        "a folder whose contents are copied into Contents/Resources, beside the "
                        "jars (the JVM options' \"&&\")");
    command->add_option("--window-class", settings.window_class,
                        "the X11 class of the application's windows, for the desktop entry's "
                        "StartupWMClass (default: the main class with its dots as hyphens, which "
                        "the JDK's toolkit gives them unless a superclass of the main class starts it)");
    command->add_option("--name", settings.name, "display name (default: the main class's simple name)");
    command->add_option("--identifier", settings.identifier, "bundle identifier (default: local.<fsname>)");
    command->add_option("--version", settings.version, "version (default 1.0)");
    command->add_option("--revision", settings.revision, "revision (default 0)");
    command->add_option("--vendor", settings.vendor, "vendor name");
    command->add_option("--repository-url", settings.repository_url,
                        "update site location (default: from --feed-url)");
    // Passing false leaves out the raw --flags byte, so a bundle's flags come from the named flags
    // alone.
    add_launch_options(command, bundle.launch, false);
    // The options below that call needs(feed) are refused without a feed URL, as they would have
    // nothing to act on. --aggressive-updates is not tied to it.
    CLI::Option* feed = command->add_option("--feed-url", settings.feed_url,
                                            "update feed URL (https, or http to this machine); "
                                            "ships the update framework");
    command->add_option("--public-key", settings.public_key,
                        "the update key's public file (FILE.pub from generate-key); without "
                        "it, updates can be offered but not installed")
        ->type_name("FILE.pub")
        ->needs(feed);
    command->add_option("--channels", settings.channels,
                        "update channels this bundle sees besides the default one, "
                        "comma-separated (the application may choose others at run time)")
        ->type_name("LIST")
        ->needs(feed);
    command->add_flag("--allow-insecure-feed", settings.allow_insecure_feed,
                      "accept a feed URL that is neither https nor http to this machine")
        ->needs(feed);
    command->add_flag("--aggressive-updates", bundle.launch.aggressive_updates,
                      "check for a newer version before the application starts");
    command->add_option("--check-interval", bundle.check_interval,
                        "seconds between automatic update checks")
        ->needs(feed);
    command->add_option("--first-check-delay", bundle.first_check_delay,
                        "seconds from the start to the first automatic update check (default 10)")
        ->needs(feed);
    command->add_flag("--download-in-background", settings.download_in_background,
                      "an automatic check downloads and verifies an update before it offers it")
        ->needs(feed);
    command->add_option("--runtime", settings.runtime,
                        "the JDK to take the runtime from (default: " TAVREL_DEFAULT_JDK ")");
    // The options that shape a jlink image, --modules, --add-modules and --runtime-from, exclude
    // this one: a linked runtime is the JDK as it stands, so there is no image for them to change.
    CLI::Option* link = command->add_flag(
        "--link-runtime", settings.link_runtime,
        "link the runtime to the JDK instead of building a jlink image (fast; for tests)");
    command->add_option("--modules", settings.modules,
                        "comma-separated modules for the runtime; ALL for every module of the JDK; "
                        "detected for those jdeps finds in the jars and the service-provider "
                        "modules, a smaller runtime that misses what code loads by reflection, "
                        "services, scripting or plugins unless --add-modules names it (default: "
                        "the modules the JDK's java resolves for class-path code)")
        ->excludes(link);
    add_list(command, "--add-modules", settings.add_modules,
             "comma-separated modules added to the runtime's; repeat for more")
        ->excludes(link);
    command->add_option("--runtime-from", settings.runtime_from,
                        "an earlier release's bundle: when the new runtime is otherwise identical "
                        "to its runtime, its class-data archives are taken over unchanged, so that "
                        "an update need not carry them")
        ->type_name("EARLIER.app")
        ->excludes(link);
    command->add_flag("--unchecked", settings.unchecked,
                      "do not look the main class up in the jars nor try the JVM options on the "
                      "runtime (for a main class the application makes itself, or a bundle meant "
                      "to fail at start)");
    command->add_option("--launcher", settings.launcher,
                        "the unburned launcher (default: the one that came with tavrel-pack)");
    // A flag as far as CLI11 knows, although words may follow it: parse_command_line cuts those
    // off first and stores them as training arguments.
    CLI::Option* app_cds = command->add_flag(
        app_cds_option, settings.app_cds,
        "TRAINING_ARGS... (comes last: every word after it, none or several, as it is): run "
        "the application once with these arguments and ship a class-data archive of the classes "
        "it loaded, for faster starts; the application must end by itself with status 0");
    // Has to be written before --app-cds on the command line. After it, the word would be passed
    // to the application as a training argument.
    command->add_option("--app-cds-timeout", bundle.training_timeout,
                        "seconds the training run of --app-cds may take before it is stopped "
                        "(default 120)")
        ->type_name("SECONDS")
        ->needs(app_cds);
    command->add_option("--app-cds-seconds", bundle.training_run_seconds,
                        "train an application that does not end by itself (one with a window): "
                        "it runs this many seconds, a window application under a virtual display "
                        "of its own (Xvfb), and is then asked to end as at a logout, its JVM "
                        "writing the archive as it exits")
        ->type_name("SECONDS")
        ->needs(app_cds);
    return command;
}

// The two optional texts are held as plain strings and reach `settings` only when they are not
// empty, so "--summary=" has the same effect as leaving the option out.
struct PackageCommand {
    PackageSettings settings;
    std::string summary;
    std::string copyright;
};

CLI::App* add_package_command(CLI::App& app, PackageCommand& command)
{
    PackageSettings& settings = command.settings;
    CLI::App* package = app.add_subcommand(
        "package", "write what new users download: the bundle as a .tar.gz, a per-user installer "
                   "(.sh) and a Debian package (.deb)");
    package->add_option("--bundle", settings.bundle, "the bundle, e.g. dist/MyApp.app")->required();
    package->add_option("--out", settings.out, "the folder to write the three files into (made when missing)")
        ->required()
        ->type_name("DIR");
    package->add_option("--maintainer", settings.maintainer,
                        "who answers for the Debian package: \"NAME <ADDRESS>\"")
        ->required();
    package->add_option("--summary", command.summary,
                        "the Debian package's one-line description (default: \"NAME desktop application\", or command-line)");
    package->add_option("--copyright", command.copyright,
                        "a file with the application's copyright and licence, for the Debian package")
        ->type_name("FILE");
    package->footer("Existing files are never replaced. The update archive that publish writes is "
                    "for installations; these files are for the first install.");
    return package;
}

void run_package(PackageCommand& command)
{
    if (!command.summary.empty())
        command.settings.summary = command.summary;
    if (!command.copyright.empty())
        command.settings.copyright = command.copyright;
    package(command.settings);
}

// Parses the command line; returns the status to exit with when parsing ends the run (help
// shown, or a usage error reported). The words after the bundle command's --app-cds go to
// `training_args` as they are; CLI11 sees the command line up to --app-cds.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv,
                                      std::vector<std::string>& training_args)
{
    // The marker is the index of --app-cds itself, which stays in CLI11's share so that the flag
    // is seen. For "tavrel-pack bundle --jar a.jar --app-cds --demo -x" the marker is 4: the
    // training arguments are "--demo" and "-x", and argc drops from 7 to 5.
    if (std::optional<int> marker = rest_marker(argc, argv, "bundle", app_cds_option)) {
        training_args.assign(argv + *marker + 1, argv + argc);
        argc = *marker + 1;
    }
    // `words` owns the text that `pointers` refers to, so it must not be changed or go out of
    // scope before app.parse returns. The program's name stays in front, as the argc and argv form
    // of parse expects.
    std::vector<std::string> words = split_empty_values(argc, argv, value_option_names(app));
    std::vector<const char*> pointers;
    for (const std::string& word : words)
        pointers.push_back(word.c_str());
    // In CLI11 the three requests for help or version are themselves parse errors, so they must be
    // caught before ParseError; otherwise --help would be reported as a mistake. app.exit prints
    // the text that was asked for and returns the status.
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        // Without a filter get_subcommands returns the commands recognised so far, so a mistake
        // after "bundle" points to "tavrel-pack bundle --help", and one before any command to
        // "tavrel-pack --help".
        std::string help = "tavrel-pack";
        for (const CLI::App* command : app.get_subcommands())
            help += " " + command->get_name();
        return report_error(std::string(error.what()) + " (see " + help + " --help)", usage_status);
    }
    // An empty result means that the command line was accepted and the chosen command should run.
    return std::nullopt;
}

}  // namespace

// Registers every command, parses, and then runs the one that was chosen. The command structs are
// locals of main because CLI11 writes into them while parsing and the run functions read them
// afterwards.
int main(int argc, char** argv)
{
    CLI::App app{"Builds tavrel application bundles and the launch configuration burned into "
                 "their launcher.",
                 "tavrel-pack"};
    // Exactly one subcommand must be given. The chain of tests below relies on this: when none of
    // the five commands matches, the one given is an update command.
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text(),
                         "print tavrel's version, the block format and the framework interface");
    app.footer("Values that begin with \"-\" are given as --option=VALUE; --option= is an empty value.");
    BlockCommand block;
    BurnCommand burn;
    ShowCommand show;
    BundleCommand bundle;
    CLI::App* block_command = add_block_command(app, block);
    CLI::App* burn_command = add_burn_command(app, burn);
    CLI::App* show_command = add_show_command(app, show);
    CLI::App* bundle_command = add_bundle_command(app, bundle);
    PackageCommand package_settings;
    CLI::App* package_command = add_package_command(app, package_settings);
    UpdateCommands updates;
    // Registered before parsing like the rest, so that value_option_names also covers the options
    // of the update commands.
    add_update_commands(app, updates);

    // The training arguments go straight into the bundle's settings, past CLI11. They stay empty
    // for the other commands and for a bundle without --app-cds.
    if (std::optional<int> status =
            parse_command_line(app, argc, argv, bundle.settings.training_args))
        return *status;
    // Comes after parsing, so help, version and usage errors have already returned by the time
    // this is called.
    stop_on_signals();
    try {
        // A subcommand converts to true when it was given on the command line, so the test
        // dereferences the pointer; the pointer itself is never null.
        if (*block_command)
            run_block(block);
        else if (*burn_command)
            run_burn(burn);
        else if (*show_command)
            run_show(show);
        else if (*bundle_command)
            run_bundle(bundle);
        else if (*package_command)
            run_package(package_settings);
        else
            run_update_command(updates);
        // Standard output is buffered, so a full disk or a closed pipe may show up only here.
        // Without the check, such a `show` could lose its output and still end with status 0.
        if (std::fflush(stdout) != 0)
            throw std::runtime_error("cannot write to standard output");
    } catch (const Interrupted& interrupted) {
        end_by_signal(interrupted.signal);  // what was staged is gone with the unwound stack
    } catch (const std::exception& error) {
        // A stop signal makes a step fail in its own way (a killed program); the signal is
        // what the user needs to hear of.
        if (int signal = stop_signal())
            end_by_signal(signal);
        // Reached only when no stop signal is pending. Failures of the work itself end with 1,
        // which keeps them apart from the usage status.
        return report_error(error.what(), 1);
    }
    // A signal can arrive too late to make any step fail. It is still honoured here, so that the
    // caller sees an interrupted run and not a status of 0.
    if (int signal = stop_signal())
        end_by_signal(signal);
    return 0;
}
