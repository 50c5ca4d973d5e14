// Derived values of a bundle request. Kept free of file-system work so that the option order
// and the naming rules can be tested as plain functions.
#include "tools/pack/bundle_settings.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "install/channels.h"
#include "update_format/trust.h"

namespace tavrel {
namespace {

// Unlike std::isalnum this does not depend on the locale, and a negative char, as UTF-8 bytes are
// where char is signed, is simply no match.
bool ascii_alphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `bytes` is UTF-8 as the JVM reads a file name from its class path: every sequence
// complete, none overlong, no surrogate and nothing past U+10FFFF.
bool valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the sequence length. 0 marks a byte that cannot start a
        // sequence, such as a continuation byte (0x80 to 0xBF) or 0xF8 and above.
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                             : (lead & 0xF8) == 0xF0 ? 4 : 0;
        // Compares with the bytes that are left, so a sequence cut off at the end is refused
        // before the loop below would read past it.
        if (length == 0 || bytes.size() - i < length)
            return false;
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four. For C3 A9 that is 3, and the next byte makes it 3 * 64 + 0x29 = 0xE9.
        std::uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3Fu);
        }
        // The smallest value that needs each length, indexed by length. C0 AF decodes to 0x2F,
        // below the 0x80 of two-byte sequences, so it is overlong and refused.
        constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < shortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The launcher replaces "&&" in every option by its Resources directory, which would corrupt a
// value that tavrel-pack writes into an option for the application to read.
void refuse_placeholder(const std::optional<std::string>& value, const char* what)
{
    // An absent value passes. Plain strings such as the version convert to a filled optional, so
    // required and optional settings share this check.
    if (value && value->find("&&") != std::string::npos)
        throw std::runtime_error(std::string(what) + " must not contain \"&&\": the launcher " +
                                 "replaces it by the bundle's Resources directory");
}

// Whether updates order `version` as its writer means it: numbers joined by dots, where the
// comparison reads numbers numerically and sorts words before numbers (so 1.0b1 comes before
// 1.0). A leading word ("v1.2" would come before every plain number), another separator
// ("1,2"), blanks, or two separators in a row read otherwise than they look.
bool orderable_version(std::string_view version)
{
    if (version.empty() || !(version.front() >= '0' && version.front() <= '9'))
        return false;
    bool after_separator = false;
    for (char c : version) {
        const bool separator = c == '.' || c == '-';
        if (!separator && !ascii_alphanumeric(c))
            return false;
        if (separator && after_separator)
            return false;
        after_separator = separator;
    }
    return !after_separator;
}

// A training run writes the archive beside the jars, and the block names it with options that
// a second archive option of the user's would contradict.
void check_app_cds_settings(const BundleSettings& settings)
{
    for (const std::filesystem::path& jar : settings.jars)
        if (jar.filename() == app_cds_archive_name)
            throw std::runtime_error("--jar " + jar.string() + ": the name " +
                                     app_cds_archive_name +
                                     " is taken by the class-data archive of --app-cds");
    // Prefixes are compared, so any value after the name is caught, and "-XX:AOTCache" also covers
    // "-XX:AOTCacheOutput".
    for (const std::string& option : settings.jvm_options)
        if (option.starts_with("-XX:SharedArchiveFile") ||
            option.starts_with("-XX:ArchiveClassesAtExit") || option.starts_with("-XX:AOTCache") ||
            option.starts_with("-XX:AOTMode") || option.starts_with("-XX:AOTConfiguration"))
            throw std::runtime_error("--option=" + option + " cannot be combined with --app-cds, " +
                                     "which makes and names the class-data archive itself");
    if (settings.training_seconds == 0)
        throw std::runtime_error("--app-cds-timeout must be at least 1 second");
}

// The bundle's block with `extra` options between the bundle's own options and the user's.
BlockContent assemble_block(const BundleSettings& settings, const std::vector<std::string>& extra)
{
    BlockContent block = bundle_block(settings);
    // Relies on bundle_block appending the user's options last: with 14 options of which 2 are the
    // user's, the insertion point is index 12. An option added after them in bundle_block would
    // shift this point into the wrong place.
    auto users = block.jvm_options.end() - static_cast<std::ptrdiff_t>(settings.jvm_options.size());
    block.jvm_options.insert(users, extra.begin(), extra.end());
    return block;
}

// Options that the java command takes with their value in the next word; in a JVM option the
// value follows "=" in the same word.
constexpr const char* two_word_options[] = {
    "--add-exports", "--add-opens",        "--add-reads",    "--add-modules",
    "--limit-modules", "--module-path",    "--patch-module", "--upgrade-module-path",
    "--enable-native-access", "-p",        "--class-path",   "-classpath",
    "-cp"};

}  // namespace

// Throws at the first option that cannot work. The order of the two tests matters for a pair such
// as "--add-opens" followed by its value: the option name is met first, so the user gets the
// advice to join them, not the complaint that the value lacks a "-".
void check_jvm_options(const std::vector<std::string>& options)
{
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& option = options[i];
        if (!option.starts_with("-"))
            throw std::runtime_error("--option=" + option + " is not a JVM option: JVM options " +
                                     "begin with \"-\" (--option=-" + option + "?)");
        for (const char* name : two_word_options) {
            // Only the bare name is refused; the joined form "--add-opens=..." differs from the
            // table's entry and passes.
            if (option != name)
                continue;
            // The next option is taken as the forgotten value unless it begins with "-", so the
            // message can show the corrected option in full; otherwise it shows the word VALUE.
            std::string value = i + 1 < options.size() && !options[i + 1].starts_with("-")
                                    ? options[i + 1]
                                    : "VALUE";
            throw std::runtime_error("--option=" + option + " needs its value in the same word: " +
                                     "--option=" + option + "=" + value);
        }
    }
}

// Lower-cases ASCII letters and digits and turns each run of other bytes between them into one
// "-": "My App  2!" becomes "my-app-2". Bytes of non-ASCII letters count as gaps. The result is
// empty when nothing usable remains, which check_bundle_settings refuses.
std::string file_system_name(std::string_view name)
{
    std::string out;
    bool gap = false;
    for (char c : name) {
        if (!ascii_alphanumeric(c)) {
            gap = true;
            continue;
        }
        // The dash is written only when a further letter or digit follows, so neither leading nor
        // trailing gaps leave one.
        if (gap && !out.empty())
            out += '-';
        gap = false;
        out += ascii_lower(c);
    }
    return out;
}

std::string window_class(const BundleSettings& settings)
{
    if (settings.window_class)
        return *settings.window_class;
    std::string name = settings.main_class;
    std::replace(name.begin(), name.end(), '.', '-');
    return name;
}

std::string display_name(const BundleSettings& settings)
{
    if (settings.name)
        return *settings.name;
    // Without a given name, the class name without its package serves: "a.b.Viewer" gives
    // "Viewer", and a class in no package gives its whole name.
    std::size_t dot = settings.main_class.rfind('.');
    return dot == std::string::npos ? settings.main_class : settings.main_class.substr(dot + 1);
}

std::optional<std::string> repository_url(const BundleSettings& settings)
{
    if (settings.repository_url)
        return settings.repository_url;
    if (!settings.feed_url)
        return std::nullopt;
    std::string location = *settings.feed_url;
    std::size_t scheme = location.find("://");
    if (scheme != std::string::npos)
        location = location.substr(scheme + 3);
    // The scheme is gone by now, so its slashes cannot be found here; a feed URL with a host and
    // no path keeps the host.
    std::size_t slash = location.rfind('/');
    if (slash != std::string::npos)
        location = location.substr(0, slash);
    return location;
}

void check_bundle_settings(const BundleSettings& settings)
{
    if (settings.main_class.empty())
        throw std::runtime_error("a bundle needs a main class (--main-class)");
    if (settings.jars.empty())
        throw std::runtime_error("a bundle needs at least one jar (--jar)");
    std::set<std::string> seen;
    for (const std::filesystem::path& jar : settings.jars) {
        std::string file_name = jar.filename().string();
        if (file_name.empty() || file_name == "." || file_name == "..")
            throw std::runtime_error("--jar " + jar.string() + " does not name a file");
        if (file_name == launcher_jar_name)
            throw std::runtime_error("--jar " + jar.string() + ": the name " + launcher_jar_name +
                                     " is taken by the Java-side launcher jar");
        if (!valid_utf8(file_name))
            throw std::runtime_error("--jar " + jar.string() +
                                     ": a jar whose name is not valid UTF-8 cannot be on the class path");
        if (file_name.find(':') != std::string::npos)
            throw std::runtime_error("--jar " + jar.string() +
                                     ": a jar whose name holds \":\" cannot be on the class path");
        if (file_name.find("&&") != std::string::npos)
            throw std::runtime_error("--jar " + jar.string() + ": a jar whose name holds \"&&\" " +
                                     "cannot be on the class path");
        if (!seen.insert(file_name).second)
            throw std::runtime_error("two jars have the same file name " + file_name);
    }
    if (file_system_name(display_name(settings)).empty())
        throw std::runtime_error("the name \"" + display_name(settings) +
                                 "\" holds no ASCII letter or digit to make a file name from");
    if (settings.version.empty() || settings.revision.empty())
        throw std::runtime_error("--version and --revision must not be empty");
    if (!orderable_version(settings.version))
        throw std::runtime_error("--version " + settings.version +
                                 " is not a version that updates can order: give numbers joined "
                                 "by dots, such as 2.1 or 2.1.3, optionally followed by a "
                                 "pre-release tag, such as 2.1b1 or 2.1-rc1");
    refuse_placeholder(display_name(settings), "the name");
    refuse_placeholder(settings.vendor, "--vendor");
    refuse_placeholder(settings.version, "--version");
    refuse_placeholder(settings.revision, "--revision");
    refuse_placeholder(repository_url(settings), "the repository URL");
    for (const std::filesystem::path& folder : settings.class_dirs) {
        std::string file_name = class_dir_name(folder);
        if (file_name.empty() || file_name == "." || file_name == ".." ||
            file_name.find(':') != std::string::npos || file_name.find("&&") != std::string::npos)
            throw std::runtime_error("--class-dir " + folder.string() +
                                     " does not name a folder that can be on the class path");
        if (file_name == launcher_jar_name || !seen.insert(file_name).second)
            throw std::runtime_error("--class-dir " + folder.string() + ": the name " + file_name +
                                     " is taken by a jar or another --class-dir");
    }
    if (settings.splash) {
        std::string name = splash_name(settings);
        if (name != "splash.png" && name != "splash.gif" && name != "splash.jpg" &&
            name != "splash.jpeg")
            throw std::runtime_error("--splash " + settings.splash->string() +
                                     " is not a .png, .gif or .jpg image");
    }
    check_jvm_options(settings.jvm_options);
    if (settings.app_cds)
        check_app_cds_settings(settings);
    if (settings.feed_url) {
        const std::string& url = *settings.feed_url;
        if (!url.starts_with("https://") && !url.starts_with("http://") &&
            !url.starts_with("file://"))
            throw std::runtime_error("--feed-url " + url + " is not an http, https or file URL");
    }
    if (settings.feed_url && !settings.allow_insecure_feed &&
        !trust::is_secure_update_url(*settings.feed_url))
        throw std::runtime_error("--feed-url " + *settings.feed_url +
                                 " is neither https nor http to this machine (127.0.0.1, [::1], "
                                 "localhost); --allow-insecure-feed packs it anyway");
    if (settings.public_key && !settings.feed_url)
        throw std::runtime_error("--public-key is for updates, which need --feed-url");
    if (settings.channels) {
        std::vector<std::string> refused;
        install::channel_list(*settings.channels, &refused);
        if (!refused.empty())
            throw std::runtime_error("--channels: \"" + refused.front() + "\" is not a channel name "
                                     "(1 to 64 of a-z, 0-9, '.', '_' and '-', starting with a "
                                     "letter or digit)");
    }
}

std::vector<std::string> bundle_warnings(const BundleSettings& settings)
{
    std::vector<std::string> warnings;
    if (std::optional<std::string> users = user_library_path(settings))
        warnings.push_back("--option=" + std::string(library_path_prefix) + *users +
                           " is joined to the bundle's own: java.library.path is the bundle's "
                           "native folder, then " + (users->empty() ? "nothing" : *users) +
                           ", then the JVM's default (" +
                           (settings.default_library_path.empty() ? std::string("none")
                                                                  : settings.default_library_path) +
                           ")");
    if (!settings.feed_url)
        return warnings;
    if (!trust::is_secure_update_url(*settings.feed_url))
        warnings.push_back("the feed URL " + *settings.feed_url +
                           " is not https: what the bundle fetches from it can be read and held "
                           "back on the way (signatures still stop altered updates)");
    if (!settings.public_key)
        warnings.push_back("no --public-key: this bundle's updates can be offered but not installed");
    return warnings;
}

// The name under which the splash option refers to the image: the user's file name is replaced and
// the extension kept in lower case, so "art/Logo.PNG" becomes "splash.png". Empty when there is no
// splash image.
std::string splash_name(const BundleSettings& settings)
{
    if (!settings.splash)
        return "";
    std::string extension = settings.splash->extension().string();
    for (char& c : extension)
        c = ascii_lower(c);
    return "splash" + extension;
}

std::string class_dir_name(const std::filesystem::path& folder)
{
    // Normalizing keeps a trailing "/", which leaves the path without a file name; the parent path
    // then removes it. "build/classes/" and "build/classes/." both give "classes".
    std::filesystem::path normal = folder.lexically_normal();
    return (normal.has_filename() ? normal : normal.parent_path()).filename().string();
}

std::vector<std::string> resource_jar_names(const BundleSettings& settings)
{
    std::vector<std::string> names;
    for (const std::filesystem::path& jar : settings.jars)
        names.push_back(jar.filename().string());
    for (const std::filesystem::path& folder : settings.class_dirs)
        names.push_back(class_dir_name(folder));
    // No jar is there: finding none, the launcher defines its Java side from the classes built
    // into it. A jar that a developer puts in that place is used instead.
    names.push_back(launcher_jar_name);
    return names;
}

std::optional<std::string> user_library_path(const BundleSettings& settings)
{
    std::optional<std::string> path;
    for (const std::string& option : settings.jvm_options)
        if (option.starts_with(library_path_prefix))
            path = option.substr(std::string_view(library_path_prefix).size());  // the last wins, as in java
    return path;
}

BlockContent bundle_block(const BundleSettings& settings)
{
    std::string name = display_name(settings);
    std::string class_path;
    for (const std::string& jar : resource_jar_names(settings))
        class_path += (class_path.empty() ? "&&/" : ":&&/") + jar;

    BlockContent block;
    block.flags = settings.flags;
    block.stack_size = settings.stack_size;
    block.main_class = settings.main_class;
    std::vector<std::string>& options = block.jvm_options;
    options.push_back("-Dapp.dir=&&");
    if (settings.splash)  // the launcher shows it before the JVM starts
        options.push_back("-Dapp.splash=&&/" + splash_name(settings));
    options.push_back("-Dapp.displayName=" + name);
    options.push_back("-Dapp.fsname=" + file_system_name(name));
    if (auto repository = repository_url(settings))
        options.push_back("-Dapp.repositoryUrl=" + *repository);
    options.push_back("-Dapp.revision=" + settings.revision);
    if (settings.vendor)
        options.push_back("-Dapp.vendor=" + *settings.vendor);
    options.push_back("-Dapp.version=" + settings.version);
    options.push_back("-Djava.net.useSystemProxies=true");
    options.push_back("-Djava.class.path=" + class_path);
    std::string library_path = std::string("-Djava.library.path=&&/../") + native_folder_name;
    if (std::optional<std::string> users = user_library_path(settings); users && !users->empty())
        library_path += ":" + *users;
    if (!settings.default_library_path.empty())
        library_path += ":" + settings.default_library_path;
    options.push_back(library_path);
    options.push_back("-Dfile.encoding=UTF-8");
    // Tells the JVM, as the java launcher does, that a launcher created it on a thread of its
    // own: it then does not read the process's first thread's stack bounds from /proc (about
    // 400,000 instructions). Not when the application runs on the main thread, which is that
    // first thread.
    if ((settings.flags & flag_run_on_main_thread) == 0)
        options.push_back("-Dsun.java.launcher=tavrel");
    options.push_back("-XX:+DisableAttachMechanism");
    // The user's own library path is in the bundle's above, not after it, where it would win.
    for (const std::string& option : settings.jvm_options)
        if (!option.starts_with(library_path_prefix))
            options.push_back(option);
    block.app_args = settings.app_args;
    return block;
}

BlockContent training_block(const BundleSettings& settings, ArchiveKind kind)
{
    // JDK 25's one-step training: at the JVM's exit it writes the cache in a child JVM.
    const char* writes = kind == ArchiveKind::aot_cache ? "-XX:AOTCacheOutput=&&/"
                                                        : "-XX:ArchiveClassesAtExit=&&/";
    // Starts from the same options and class path as the later run, because the JVM checks the
    // class path when it opens an archive and does not use one made for a different path.
    BlockContent block = assemble_block(settings, {std::string(writes) + app_cds_archive_name});
    // Clears the flag in this block only; the settings and the block of the finished bundle keep
    // it. The cast is there because "~" yields an int.
    block.flags &= static_cast<std::uint8_t>(~flag_aggressive_updates);
    return block;
}

// The block for running with the finished archive. It needs the archive's size, so it can be built
// only after training has written the file.
BlockContent archive_block(const BundleSettings& settings, ArchiveKind kind,
                          std::uintmax_t archive_size)
{
    const std::string size = std::string(archive_size_option) + std::to_string(archive_size);
    // The log options silence the JVM's messages about the archive. As they stand before the
    // user's options, a user's own -Xlog can turn them on again.
    if (kind == ArchiveKind::aot_cache)
        return assemble_block(settings, {std::string("-XX:AOTCache=&&/") + app_cds_archive_name,
                                         size, "-Xlog:aot=off", "-Xlog:cds=off"});
    return assemble_block(settings, {std::string("-XX:SharedArchiveFile=&&/") + app_cds_archive_name,
                                     size, "-Xlog:cds+dynamic=off"});
}

}  // namespace tavrel
