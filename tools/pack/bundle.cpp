// The bundle command's file-system work: check every input before anything is written, then
// fill a staging directory step by step and move it to its place in one rename.
#include "tools/pack/bundle.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "tools/pack/app_cds.h"
#include "tools/pack/bundle_mark.h"
#include "tools/pack/burn.h"
#include "tools/pack/file_io.h"
#include "tools/pack/info_plist.h"
#include "tools/pack/runtime_image.h"
#include "tools/pack/update_keys.h"

#ifndef TAVREL_DEFAULT_JDK
#error "TAVREL_DEFAULT_JDK must name the JDK the build found"
#endif

namespace tavrel {
namespace {

namespace fs = std::filesystem;

constexpr const char* framework_name = "libtavrel-update.so";

// The build (and an installation) keeps tavrel-pack in bin/, beside the unburned launcher, and
// the Java-side jar and the update framework in lib/.
fs::path own_directory()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find tavrel-pack's own location: " + error.message());
    return self.parent_path();
}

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
    if (!fs::is_directory(parent, error))
        throw std::runtime_error("the directory " + parent.string() +
                                 " that should hold the bundle does not exist");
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
    fs::path launcher_jar;
    std::optional<fs::path> framework;
    fs::path jdk;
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

Inputs gather_inputs(const BundleSettings& settings)
{
    check_bundle_settings(settings);
    Inputs inputs;
    inputs.destination = bundle_destination(settings);
    fs::path tools = own_directory();
    inputs.launcher = existing_file(settings.launcher.value_or(tools / "tavrel-launcher"),
                                    "the launcher");
    inputs.launcher_jar = existing_file(tools.parent_path() / "lib" / launcher_jar_name,
                                        "the Java-side launcher jar");
    if (settings.feed_url) {
        fs::path framework = tools.parent_path() / "lib" / framework_name;
        std::error_code error;
        if (!fs::is_regular_file(framework, error))
            throw std::runtime_error("--feed-url needs the update framework, but " +
                                     framework.string() + " has not been built");
        inputs.framework = framework;
    }
    for (const fs::path& jar : settings.jars)
        existing_file(jar, "the jar");
    if (settings.public_key)
        inputs.public_key = trust::base64_text(read_public_key_file(*settings.public_key));
    inputs.jdk = settings.runtime.value_or(TAVREL_DEFAULT_JDK);
    inputs.all = {inputs.launcher, inputs.launcher_jar, inputs.jdk};
    inputs.all.insert(inputs.all.end(), settings.jars.begin(), settings.jars.end());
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

}  // namespace

void build_bundle(const BundleSettings& settings)
{
    Inputs inputs = gather_inputs(settings);
    for (const std::string& warning : bundle_warnings(settings))
        std::fprintf(stderr, "tavrel-pack: warning: %s\n", warning.c_str());
    std::string fsname = file_system_name(display_name(settings));

    StagingDirectory staging(inputs.destination);
    fs::path contents = staging.path() / "Contents";
    fs::path macos = contents / "MacOS";
    fs::path resources = contents / "Resources";
    fs::create_directories(macos);
    fs::create_directories(resources);

    write_file_atomically(macos / fsname, inputs.burned_launcher, 0755);
    write_file_atomically(contents / bundle_mark_name, bundle_mark(fsname), 0644);

    for (const fs::path& jar : settings.jars)
        copy_into(jar, resources);
    // A jlink runtime holds the launcher's classes itself; a linked JDK takes them from the jar.
    if (settings.link_runtime)
        copy_into(inputs.launcher_jar, resources);

    InfoPlist plist{fsname,
                    settings.identifier.value_or("local." + fsname),
                    display_name(settings),
                    settings.version + "." + settings.revision,
                    settings.version,
                    settings.feed_url,
                    settings.check_interval,
                    inputs.public_key,
                    settings.first_check_delay};
    std::string xml = info_plist_xml(plist);
    write_file_atomically(contents / "Info.plist", xml, 0644);

    if (inputs.framework) {
        fs::create_directories(contents / "Frameworks");
        copy_into(*inputs.framework, contents / "Frameworks");
    }

    fs::path home = contents / "runtime" / "Contents" / "Home";
    if (settings.link_runtime) {
        link_runtime(inputs.jdk, home);
    } else {
        std::vector<fs::path> jars;
        for (const std::string& name : resource_jar_names(settings))
            jars.push_back(resources / name);
        build_runtime_image(inputs.jdk, jars, settings.modules, inputs.launcher_jar, home);
    }

    check_destination_replaceable(settings, inputs.destination, inputs.all);
    staging.commit(settings.force);
    if (settings.app_cds)
        train_app_cds(inputs.destination, fsname, inputs.training, settings.training_args,
                      std::chrono::seconds(settings.training_seconds));
    std::printf("The bundle is ready: %s\n", inputs.destination.c_str());
    std::printf("Run it with: %s\n", (inputs.destination / "Contents" / "MacOS" / fsname).c_str());
}

}  // namespace tavrel
