// The bundle command's file-system work: check every input before anything is written, then
// fill a staging directory step by step and move it to its place in one rename.
#include "tools/pack/bundle.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "install/channels.h"
#include "tools/pack/app_cds.h"
#include "tools/pack/bundle_mark.h"
#include "tools/pack/burn.h"
#include "tools/pack/class_path.h"
#include "tools/pack/file_io.h"
#include "tools/pack/info_plist.h"
#include "tools/pack/jar_file.h"
#include "tools/pack/jvm_option_check.h"
#include "tools/pack/parts.h"
#include "tools/pack/run_program.h"
#include "tools/pack/runtime_from.h"
#include "tools/pack/runtime_image.h"
#include "tools/pack/update_keys.h"

#ifndef TAVREL_DEFAULT_JDK
#error "TAVREL_DEFAULT_JDK must name the JDK the build found"
#endif

namespace tavrel {
namespace {

// TavrelChannels as written: the --channels names, comma-separated; none without any.
std::optional<std::string> channels_value(const BundleSettings& settings)
{
    if (!settings.channels)
        return std::nullopt;
    std::string joined;
    for (const std::string& name : install::channel_list(*settings.channels))
        joined += (joined.empty() ? "" : ",") + name;
    return joined.empty() ? std::nullopt : std::optional(joined);
}

namespace fs = std::filesystem;

fs::path existing_file(const fs::path& path, const std::string& what)
{
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        throw std::runtime_error(what + " " + path.string() + " does not exist");
    if (!fs::is_regular_file(status))
        throw std::runtime_error(what + " " + path.string() + " is not a regular file");
    return path;
}

// The destination without a trailing "/", checked before any work is done.
fs::path bundle_destination(const BundleSettings& settings)
{
    fs::path out = settings.out;
    if (!out.has_filename())
        out = out.parent_path();
    if (out.empty() || out.filename() == "." || out.filename() == "..")
        throw std::runtime_error("--out " + settings.out.string() + " does not name a directory");
    std::error_code error;
    fs::path parent = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    fs::file_status parent_status = fs::status(parent, error);
    if (fs::exists(parent_status) && !fs::is_directory(parent_status))
        throw std::runtime_error("the directory " + parent.string() +
                                 " that should hold the bundle is not a directory");
    fs::file_status status = fs::symlink_status(out, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw std::runtime_error(out.string() + " exists and is not a directory");
        if (!fs::is_empty(out) && !settings.force)
            throw std::runtime_error(out.string() +
                                     " exists and is not empty (--force replaces a bundle "
                                     "built by tavrel-pack)");
    }
    return out;
}

// With --force, what is at the destination is removed once the new bundle is in place: only a
// bundle of ours that holds none of the inputs may go. Checked up front and again just before
// the replacement, since building a runtime takes a while.
void check_destination_replaceable(const BundleSettings& settings, const fs::path& destination,
                                   const std::vector<fs::path>& inputs)
{
    std::error_code error;
    if (!settings.force || !fs::exists(fs::symlink_status(destination, error)) ||
        fs::is_empty(destination, error))
        return;
    check_replaceable(destination, inputs);
}

// Everything the bundle is made of, located and checked up front.
struct Inputs {
    fs::path destination;
    // Every path the bundle is made from, none of which --force may remove: a new kind of
    // input belongs here too.
    std::vector<fs::path> all;
    fs::path launcher;
    std::optional<fs::path> framework;
    fs::path jdk;
    std::string modules;  // for a jlink runtime
    std::vector<char> burned_launcher;
    std::optional<std::string> public_key;  // base64, for TavrelPublicKey
    TrainingLaunchers training;  // with --app-cds only
};

// `launcher` (read from the file `name`) with the block of `content` burned in.
std::vector<char> burned(const std::vector<char>& launcher, const fs::path& name,
                         const BlockContent& content)
{
    std::vector<char> block = encode_block(content);
    try {
        return burn_block(launcher, block);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(name.string() + ": " + error.what());
    }
}

fs::path existing_folder(const fs::path& path, const std::string& what)
{
    std::error_code error;
    if (!fs::is_directory(path, error))
        throw std::runtime_error(what + " " + path.string() + " is not a folder");
    return path;
}

// The request with its class path completed (folders, manifests' Class-Path) and, without
// --main-class, the main class that the first jar's manifest names.
BundleSettings completed(const BundleSettings& request)
{
    BundleSettings settings = request;
    settings.jars = complete_class_path(request.jars);
    if (settings.main_class.empty() && !settings.jars.empty()) {
        std::optional<std::string> named = read_jar(settings.jars.front()).manifest.main_class;
        if (!named)
            throw std::runtime_error("a bundle needs a main class: give --main-class, or put first "
                                     "a jar whose manifest names its Main-Class (" +
                                     settings.jars.front().string() + " names none)");
        settings.main_class = *named;
    }
    return settings;
}

// The main class must be in one of the jars or --class-dir folders: a typo found now is not
// found by the user at start.
void find_main_class(const BundleSettings& settings)
{
    for (const fs::path& jar : settings.jars)
        if (holds_class(read_jar(jar), settings.main_class))
            return;
    std::string file = settings.main_class;
    for (char& c : file)
        if (c == '.')
            c = '/';
    for (const fs::path& folder : settings.class_dirs) {
        std::error_code error;
        if (fs::is_regular_file(folder / (file + ".class"), error))
            return;
    }
    throw std::runtime_error("the main class " + settings.main_class +
                             " is in none of the jars and class folders");
}

// The JVM's own java.library.path (what it uses when nobody sets one), read from the JDK's java
// as -XshowSettings prints it: the first entry after "=", one more entry on each line below.
// The value of LD_LIBRARY_PATH at pack time, which the JVM puts in front, is left out.
std::string default_library_path(const fs::path& jdk)
{
    std::error_code missing;
    if (!fs::is_regular_file(jdk / "bin" / "java", missing))
        throw std::runtime_error(jdk.string() + " is not a usable JDK: " +
                                 (jdk / "bin" / "java").string() + " is missing");
    std::string shown = run_program(jdk / "bin" / "java", {"-XshowSettings:properties", "-version"})
                            .standard_error;
    std::vector<std::string> entries;
    bool inside = false;
    std::size_t start = 0;
    while (start < shown.size()) {
        std::size_t end = std::min(shown.find('\n', start), shown.size());
        std::string line = shown.substr(start, end - start);
        start = end + 1;
        std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            break;
        std::string text = line.substr(first);
        if (text.starts_with("java.library.path = ")) {
            inside = true;
            text = text.substr(20);
        } else if (!inside) {
            continue;
        } else if (first <= 4 || text.find(" = ") != std::string::npos) {
            break;
        }
        entries.push_back(text);
    }
    const char* variable = std::getenv("LD_LIBRARY_PATH");
    std::string path;
    for (const std::string& entry : entries)
        path += (path.empty() ? "" : ":") + entry;
    if (variable != nullptr && *variable != '\0' && path.starts_with(std::string(variable) + ":"))
        path = path.substr(std::string(variable).size() + 1);
    return path;
}

// Every file of --native lands in one folder, so two of the same name would clash.
void check_natives(const std::vector<fs::path>& natives)
{
    std::set<fs::path> names;
    for (const fs::path& native : natives) {
        std::error_code error;
        std::vector<fs::path> files;
        if (fs::is_directory(native, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(native, error))
                files.push_back(entry.path());
        } else if (fs::is_regular_file(native, error)) {
            files.push_back(native);
        } else if (fs::exists(native, error)) {
            throw std::runtime_error("--native " + native.string() + " is not a regular file or a folder");
        } else {
            throw std::runtime_error("--native " + native.string() + " does not exist");
        }
        if (error)
            throw std::runtime_error("cannot list --native " + native.string() + ": " + error.message());
        for (const fs::path& file : files)
            if (!names.insert(file.filename()).second)
                throw std::runtime_error("--native " + native.string() + ": the bundle's native " +
                                         "folder already gets a file named " + file.filename().string());
    }
}

// The icon's name in Contents/Resources.
std::string icon_name(const BundleSettings& settings)
{
    return file_system_name(display_name(settings)) + ".png";
}

// An icon must be a PNG file: the desktop and the dialogs read no other kind from a bundle.
void check_icon(const BundleSettings& settings)
{
    if (!settings.icon)
        return;
    existing_file(*settings.icon, "the icon");
    std::vector<char> content = read_file(*settings.icon);
    static constexpr char signature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    if (content.size() < sizeof signature ||
        !std::equal(std::begin(signature), std::end(signature), content.begin()))
        throw std::runtime_error("--icon " + settings.icon->string() + " is not a PNG file");
}

// The names that --resources puts into Contents/Resources must not stand for a class-path entry
// or the bundle's own files; a clash names what takes the name.
void check_resources(const BundleSettings& settings)
{
    if (!settings.resources)
        return;
    existing_folder(*settings.resources, "--resources");
    std::vector<std::pair<std::string, std::string>> taken;  // a name, and what takes it
    const std::vector<std::string> class_path = resource_jar_names(settings);
    for (std::size_t i = 0; i < class_path.size(); ++i) {
        std::string what = "the launcher's own jar";
        if (i < settings.jars.size())
            what = "the class path's jar " + settings.jars[i].string();
        else if (i < settings.jars.size() + settings.class_dirs.size())
            what = "the --class-dir folder " + settings.class_dirs[i - settings.jars.size()].string();
        taken.emplace_back(class_path[i], what);
    }
    taken.emplace_back(app_cds_archive_name, "the --app-cds archive");
    taken.emplace_back(app_cds_configuration_name, "the --app-cds archive's training file");
    if (settings.icon)
        taken.emplace_back(icon_name(settings), "--icon " + settings.icon->string());
    if (settings.splash)
        taken.emplace_back(splash_name(settings), "--splash " + settings.splash->string());
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(*settings.resources, error))
        for (const auto& [name, what] : taken)
            if (entry.path().filename() == name)
                throw std::runtime_error("--resources " + settings.resources->string() + " holds " +
                                         name + ", the name that " + what + " takes in the bundle" +
                                         (what.starts_with("--") ? " (its copy is named after the "
                                                                   "bundle, whatever the file's name)"
                                                                 : ""));
    if (error)
        throw std::runtime_error("cannot list --resources " + settings.resources->string() + ": " +
                                 error.message());
}

// The folders whose content the bundle copies, each with the option that names it.
std::vector<std::pair<std::string, fs::path>> copied_folders(const BundleSettings& settings)
{
    std::vector<std::pair<std::string, fs::path>> copied;
    if (settings.resources)
        copied.emplace_back("--resources", *settings.resources);
    for (const fs::path& folder : settings.class_dirs)
        copied.emplace_back("--class-dir", folder);
    for (const fs::path& native : settings.natives) {
        std::error_code error;
        if (fs::is_directory(native, error))
            copied.emplace_back("--native", native);
    }
    return copied;
}

// The bundle copies its folders with their links followed, so that it carries what they lead
// to. A link back to a folder that holds it would copy that folder into itself, deeper each
// time, until the path grows too long (filling the disk with copies on the way); a link that
// leads nowhere, and a FIFO, socket or device, would fail the copy without naming it: each is
// named up front.
void check_copied_tree(const fs::path& top, const std::string& option, const fs::path& folder,
                       std::vector<fs::path>& ancestors)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code status_error;
        fs::file_status status = fs::status(entry.path(), status_error);
        if (!fs::exists(status))
            throw std::runtime_error(option + " " + top.string() + ": " + entry.path().string() +
                                     " is a link that leads nowhere");
        if (fs::is_regular_file(status))
            continue;
        if (!fs::is_directory(status))
            throw std::runtime_error(option + " " + top.string() + ": " + entry.path().string() +
                                     " is not a regular file or a folder, which a bundle cannot carry");
        fs::path real = fs::canonical(entry.path());
        if (std::any_of(ancestors.begin(), ancestors.end(),
                        [&](const fs::path& ancestor) { return lies_within(ancestor, real); }))
            throw std::runtime_error(option + " " + top.string() + ": " + entry.path().string() +
                                     " leads back to " + real.string() +
                                     ", which holds it, so its copy would never end");
        ancestors.push_back(real);
        check_copied_tree(top, option, entry.path(), ancestors);
        ancestors.pop_back();
    }
    if (error)
        throw std::runtime_error("cannot list " + option + " " + top.string() + ": " +
                                 folder.string() + ": " + error.message());
}

void check_copied_trees(const BundleSettings& settings)
{
    for (const auto& [option, folder] : copied_folders(settings)) {
        std::vector<fs::path> ancestors{fs::canonical(folder)};
        check_copied_tree(folder, option, folder, ancestors);
    }
}

// The folders that the bundle copies must not hold the bundle: the staging directory beside it
// would be copied into itself, deeper each time, until the path grows too long or the disk fills.
void check_destination_outside_copies(const BundleSettings& settings, const fs::path& destination)
{
    for (const auto& [option, folder] : copied_folders(settings))
        if (lies_within(destination, folder))
            throw std::runtime_error("--out " + destination.string() + " lies inside " + option + " " +
                                     folder.string() + ", whose content the bundle copies; choose "
                                     "a place outside it");
}

Inputs gather_inputs(BundleSettings& settings)
{
    check_bundle_settings(settings);
    Inputs inputs;
    inputs.destination = bundle_destination(settings);
    PackParts parts = own_parts();
    inputs.launcher = existing_file(settings.launcher.value_or(parts.launcher), "the launcher");
    if (settings.feed_url) {
        const fs::path& framework = parts.framework;
        std::error_code error;
        if (!fs::is_regular_file(framework, error))
            throw std::runtime_error("--feed-url needs the update framework, but " +
                                     framework.string() + " has not been built");
        inputs.framework = framework;
    }
    for (const fs::path& folder : settings.class_dirs)
        existing_folder(folder, "--class-dir");
    check_natives(settings.natives);
    check_resources(settings);
    check_destination_outside_copies(settings, inputs.destination);
    check_copied_trees(settings);
    check_icon(settings);
    if (settings.splash)
        existing_file(*settings.splash, "the splash image");
    if (!settings.unchecked)
        find_main_class(settings);
    if (settings.public_key)
        inputs.public_key = trust::base64_text(read_public_key_file(*settings.public_key));
    inputs.jdk = settings.runtime.value_or(TAVREL_DEFAULT_JDK);
    if (!settings.link_runtime) {
        std::vector<fs::path> jars = settings.jars;
        jars.insert(jars.end(), settings.class_dirs.begin(), settings.class_dirs.end());
        inputs.modules = runtime_modules(inputs.jdk, jars, {settings.modules, settings.add_modules});
    }
    settings.default_library_path = default_library_path(inputs.jdk);
    inputs.all = {inputs.launcher, inputs.jdk};
    inputs.all.insert(inputs.all.end(), settings.jars.begin(), settings.jars.end());
    inputs.all.insert(inputs.all.end(), settings.class_dirs.begin(), settings.class_dirs.end());
    inputs.all.insert(inputs.all.end(), settings.natives.begin(), settings.natives.end());
    for (const std::optional<fs::path>& path : {settings.resources, settings.icon, settings.splash})
        if (path)
            inputs.all.push_back(*path);
    if (inputs.framework)
        inputs.all.push_back(*inputs.framework);
    if (settings.public_key)
        inputs.all.push_back(*settings.public_key);
    check_destination_replaceable(settings, inputs.destination, inputs.all);
    // Every launcher is burned here, so that a block that does not fit is refused before any
    // work is done.
    std::vector<char> launcher = read_file(inputs.launcher);
    inputs.burned_launcher = burned(launcher, inputs.launcher, bundle_block(settings));
    if (settings.app_cds) {
        try {
            // JDK 25 and later train their ahead-of-time cache in one run (JDK 24's needs a
            // second step, so it keeps the dynamic archive).
            const ArchiveKind kind = runtime_feature_version(inputs.jdk).value_or(0) >= 25
                                         ? ArchiveKind::aot_cache
                                         : ArchiveKind::dynamic_archive;
            inputs.training.training = burned(launcher, inputs.launcher, training_block(settings, kind));
            // Burned again with the archive's size once it exists; the largest size fits if any does.
            burned(launcher, inputs.launcher, archive_block(settings, kind, UINTMAX_MAX));
            inputs.training.with_archive = [launcher, name = inputs.launcher, &settings, kind](std::uintmax_t size) {
                return burned(launcher, name, archive_block(settings, kind, size));
            };
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string("with the options of --app-cds, ") + error.what());
        }
    }
    return inputs;
}

void copy_into(const fs::path& file, const fs::path& directory)
{
    fs::copy_file(file, directory / file.filename());
}

// The native libraries of --native: a file into the folder, a folder's content (links
// followed) into it.
void copy_natives(const std::vector<fs::path>& natives, const fs::path& folder)
{
    fs::create_directories(folder);
    for (const fs::path& native : natives) {
        if (fs::is_directory(native))
            fs::copy(native, folder, fs::copy_options::recursive);
        else
            fs::copy_file(native, folder / native.filename());
    }
}

// The launcher runs the application's main method on a thread of the block's stack size. The
// runtime's JVM names the smallest stack it starts a thread with when java's -Xss asks for
// less ("... Specify at least 136k"); below that, the bundle's launcher would die at start (of
// a stack overflow, or of SIGSEGV without a word). Larger sizes than the default need no run.
void try_stack_size(const fs::path& home, std::uint32_t stack_size)
{
    if (stack_size >= default_stack_size)
        return;
    const ProgramResult result = run_bounded(home / "bin" / "java",
                                             {"-Xss" + std::to_string(stack_size), "-version"}, {},
                                             std::nullopt);
    if (result.end == ProgramResult::End::exited && result.code == 0)
        return;
    const std::string output = result.standard_output + result.standard_error;
    const std::string said = "Specify at least ";
    const std::size_t at = output.find(said);
    if (at == std::string::npos)
        return;  // refused for another reason (a size past -Xss's limit), which the launcher's
                 // own thread does not meet
    std::uint64_t kibibytes = 0;
    const char* last = output.data() + output.size();
    const auto [end, error] = std::from_chars(output.data() + at + said.size(), last, kibibytes);
    if (error != std::errc() || end == last || *end != 'k' || kibibytes > 0xFFFFFFFFu / 1024)
        return;
    const std::string smallest = std::to_string(kibibytes * 1024);
    throw std::runtime_error("--stack-size " + std::to_string(stack_size) +
                             " is too small for the runtime's JVM to start the application's "
                             "thread with; the smallest size that works is " + smallest +
                             "; no bundle was written");
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void fill_bundle(const BundleSettings& settings, const Inputs& inputs, StagingDirectory& staging);

// The folders made to hold the bundle's place, removed again (those still empty) unless kept,
// so that a pack that fails leaves no new folders behind either.
class MadeFolders {
public:
    explicit MadeFolders(const fs::path& folder)
    {
        std::error_code error;
        for (fs::path missing = folder;
             !missing.empty() && !fs::exists(fs::symlink_status(missing, error));
             missing = missing.parent_path())
            made_.push_back(missing);  // the deepest first, the order they go in
        if (!folder.empty())
            fs::create_directories(folder);
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders()
    {
        if (kept_)
            return;
        // rmdir: a folder that is no longer empty, or no longer a folder, is someone's, and stays.
        for (const fs::path& folder : made_)
            ::rmdir(folder.c_str());
    }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> made_;
    bool kept_ = false;
};

}  // namespace

void build_bundle(const BundleSettings& request)
{
    BundleSettings settings = completed(request);
    Inputs inputs = gather_inputs(settings);
    for (const std::string& warning : bundle_warnings(settings))
        std::fprintf(stderr, "tavrel-pack: warning: %s\n", warning.c_str());
    std::string fsname = file_system_name(display_name(settings));
    MadeFolders parents(inputs.destination.parent_path());

    StagingDirectory staging(inputs.destination);
    // The staging folder is ours and goes away: a message names the bundle's place instead.
    try {
        fill_bundle(settings, inputs, staging);
    } catch (const std::runtime_error& error) {
        std::string message = error.what();
        replace_all(message, staging.path().string(), inputs.destination.string());
        throw std::runtime_error(message);
    }

    check_destination_replaceable(settings, inputs.destination, inputs.all);
    staging.commit(settings.force);
    parents.keep();
    if (settings.app_cds) {
        TrainingRun run;
        run.arguments = settings.training_args;
        run.limit = std::chrono::seconds(settings.training_seconds);
        if (settings.training_run_seconds) {
            run.ask_to_end_after = std::chrono::seconds(*settings.training_run_seconds);
            run.window_application = (settings.flags & flag_console_app) == 0;
        }
        train_app_cds(inputs.destination, fsname, inputs.training, run);
    }
    std::printf("The bundle is ready: %s\n", inputs.destination.c_str());
    std::printf("Run it with: %s\n", (inputs.destination / "Contents" / "MacOS" / fsname).c_str());
}

namespace {

void fill_bundle(const BundleSettings& settings, const Inputs& inputs, StagingDirectory& staging)
{
    std::string fsname = file_system_name(display_name(settings));
    fs::path contents = staging.path() / "Contents";
    fs::path macos = contents / "MacOS";
    fs::path resources = contents / "Resources";
    fs::create_directories(macos);
    fs::create_directories(resources);

    write_file_atomically(macos / fsname, inputs.burned_launcher, 0755);

    for (const fs::path& jar : settings.jars)
        copy_into(jar, resources);
    for (const fs::path& folder : settings.class_dirs)
        fs::copy(folder, resources / class_dir_name(folder), fs::copy_options::recursive);
    // The launcher jar that a linked JDK's class path names is not carried: the launcher then
    // defines the Java side from the classes built into it (bundle_settings.h).
    if (settings.resources)
        fs::copy(*settings.resources, resources, fs::copy_options::recursive);
    if (!settings.natives.empty())
        copy_natives(settings.natives, contents / native_folder_name);
    if (settings.icon)
        fs::copy_file(*settings.icon, resources / icon_name(settings));
    if (settings.splash)
        fs::copy_file(*settings.splash, resources / splash_name(settings));

    InfoPlist plist{fsname,
                    settings.identifier.value_or("local." + fsname),
                    display_name(settings),
                    settings.version + "." + settings.revision,
                    settings.version,
                    settings.feed_url,
                    settings.check_interval,
                    inputs.public_key,
                    settings.first_check_delay,
                    settings.icon ? std::optional(icon_name(settings)) : std::nullopt,
                    window_class(settings),
                    channels_value(settings),
                    settings.download_in_background};
    std::string xml = info_plist_xml(plist);
    write_file_atomically(contents / "Info.plist", xml, 0644);

    if (inputs.framework) {
        fs::create_directories(contents / "Frameworks");
        copy_into(*inputs.framework, contents / "Frameworks");
    }

    fs::path home = contents / "runtime" / "Contents" / "Home";
    if (settings.link_runtime)
        link_runtime(inputs.jdk, home);
    else
        build_runtime_image(inputs.jdk, inputs.modules, home);
    if (settings.runtime_from)
        take_over_class_data_archives(*settings.runtime_from, home);
    if (!settings.unchecked) {
        try_stack_size(home, settings.stack_size);
        try_jvm_options(home, resources, settings.jvm_options);
    }

    // Last, so that the mark lists every path of the bundle (and the archive that training may
    // add): --force later replaces the bundle only while it holds nothing else.
    std::vector<fs::path> written = bundle_paths(staging.path());
    written.push_back(fs::path("Contents") / bundle_mark_name);
    if (settings.app_cds)
        for (const char* name : {app_cds_archive_name, app_cds_configuration_name})
            written.push_back(fs::path("Contents") / "Resources" / name);
    std::sort(written.begin(), written.end());
    write_file_atomically(contents / bundle_mark_name, bundle_mark(fsname, written), 0644);
}

}  // namespace

}  // namespace tavrel
