// Reads a bundle folder for `show`: Info.plist for who the application is and where its
// updates come from, the Frameworks folder for the update framework, and the runtime's release
// file for its Java version and modules. Nothing is run.
#include "tools/pack/bundle_identity.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "tools/pack/file_io.h"
#include "tools/pack/info_plist.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The equals sign is part of the prefix, so what option_value cuts off behind it is the bare
// value: -Dapp.revision=42 gives "42".
constexpr const char* revision_option = "-Dapp.revision=";

// Gives nullopt when no option starts with the prefix. An option that ends right after the prefix
// gives an empty string instead, which counts as present and is not shown as "none".
std::optional<std::string> option_value(const BurnedInData& record, const std::string& prefix)
{
    std::optional<std::string> value;
    for (const std::string& option : record.jvm_options)
        if (option.starts_with(prefix))
            value = option.substr(prefix.size());  // the JVM takes the last
    return value;
}

// Splits at spaces only, and a run of spaces yields no empty words. For "a  b" the end is 1 and
// "a" is kept, then at and end are both 2 and nothing is, then "b" is taken from 3.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A runtime without a release file is no error: java_version and modules stay unset. The link is
// recorded before that test, so a link whose target is gone is still reported.
void read_runtime(const fs::path& contents, BundleIdentity& identity)
{
    fs::path home = contents / "runtime" / "Contents" / "Home";
    std::error_code error;
    if (fs::is_symlink(home, error))
        identity.linked_runtime = fs::read_symlink(home, error);
    fs::path release = home / "release";
    if (!fs::is_regular_file(release, error))
        return;
    std::vector<char> bytes = read_file(release);
    std::string text(bytes.begin(), bytes.end());
    identity.java_version = release_value(text, "JAVA_VERSION");
    if (std::optional<std::string> modules = release_value(text, "MODULES"))
        identity.modules = words(*modules);
}

std::string yes_no(bool value)
{
    return value ? "yes" : "no";
}

std::string joined(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& element : list)
        out += (out.empty() ? "" : " ") + element;
    return out;
}

}  // namespace

// Takes the first line that starts with the key and an equals sign, so JAVA_VERSION does not match
// a JAVA_VERSION_DATE line. Gives nullopt when no line matches, and an empty string for a key with
// nothing behind it.
std::optional<std::string> release_value(const std::string& release_text, const std::string& key)
{
    std::size_t at = 0;
    while (at < release_text.size()) {
        std::size_t end = release_text.find('\n', at);
        // A last line without a newline runs to the end of the text; at then lies past the size
        // and the loop ends.
        if (end == std::string::npos)
            end = release_text.size();
        std::string line = release_text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key + "="))
            continue;
        std::string value = line.substr(key.size() + 1);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // "17.0.1" in quotes becomes 17.0.1; a value quoted at one end only stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// Fills block as a second result, for bundle_json to use with the identity. It is assigned only
// after Info.plist has been accepted, so an earlier throw leaves the caller's block untouched.
BundleIdentity read_bundle_identity(const fs::path& bundle, BurnedBlock& block)
{
    fs::path contents = bundle / "Contents";
    std::error_code error;
    if (!fs::exists(fs::symlink_status(contents / "Info.plist", error)))
        throw std::runtime_error(bundle.string() + " is no bundle folder: it holds no "
                                 "Contents/Info.plist; give a bundle (APP.app) or a launcher");
    InfoPlist plist = read_info_plist(contents / "Info.plist");
    fs::path executable(plist.executable);
    // The name must be a single path component, so that the launcher is looked up directly in
    // Contents/MacOS: "bin/app" and "/app" have a parent path and are refused. "." and ".." have
    // none, hence their own tests.
    if (plist.executable.empty() || executable.has_parent_path() || plist.executable == "." ||
        plist.executable == "..")
        throw std::runtime_error(bundle.string() + ": its Info.plist names no launcher file in "
                                 "Contents/MacOS (CFBundleExecutable is '" + plist.executable + "')");
    BundleIdentity identity;
    identity.name = plist.name;
    identity.identifier = plist.identifier;
    identity.version = plist.short_version;
    identity.bundle_version = plist.bundle_version;
    identity.feed_url = plist.feed_url;
    // Tells only that a key is present; an empty one counts as absent, and its form is not
    // examined here.
    identity.public_key = plist.public_key.has_value() && !plist.public_key->empty();
    identity.framework =
        fs::is_regular_file(contents / "Frameworks" / "libtavrel-update.so", error);
    // Kept relative to the bundle, since this is the form that both outputs print; the bundle
    // folder is put in front only for reading the file.
    identity.launcher = fs::path("Contents") / "MacOS" / executable;

    fs::path launcher = bundle / identity.launcher;
    try {
        block = read_burned_block(read_file(launcher));
    } catch (const std::runtime_error& failure) {
        // Puts the launcher's path before the reason. File system errors derive from
        // std::runtime_error too, so they also arrive here and leave as a plain
        // std::runtime_error.
        throw std::runtime_error(launcher.string() + ": " + failure.what());
    }
    // The revision comes from the JVM options burned into the launcher, not from Info.plist, so
    // the block must have been read by now.
    identity.revision = option_value(block.record, revision_option);
    read_runtime(contents, identity);
    return identity;
}

// Absent optional values read "none". A linked runtime with three modules gives, for example,
// "Java 21, 3 modules, linked to /opt/jdk".
std::string describe_bundle(const BundleIdentity& identity)
{
    std::string runtime;
    if (identity.java_version)
        runtime = "Java " + *identity.java_version + ", " + std::to_string(identity.modules.size()) +
                  " modules";
    else
        runtime = "no release file";
    if (identity.linked_runtime)
        runtime += ", linked to " + identity.linked_runtime->string();
    return "name: " + identity.name + "\n" +
           "identifier: " + identity.identifier + "\n" +
           "version: " + identity.version + " (revision " + identity.revision.value_or("none") +
           ", bundle version " + identity.bundle_version + ")\n" +
           "feed URL: " + identity.feed_url.value_or("none") + "\n" +
           "public key: " + yes_no(identity.public_key) + "\n" +
           "update framework: " + yes_no(identity.framework) + "\n" +
           "runtime: " + runtime + "\n" +
           "modules: " + (identity.modules.empty() ? "none" : joined(identity.modules)) + "\n" +
           "launcher: " + identity.launcher.string() + "\n";
}

// The ordered JSON type keeps insertion order, so the order of the assignments below is the order
// of the fields in the output.
std::string bundle_json(const BundleIdentity& identity, const BurnedBlock& block)
{
    nlohmann::ordered_json bundle;
    // Info.plist and file names hold text, not the block's bytes: written as they are, and
    // what is not UTF-8 replaced (json_line).
    auto text = [](const std::string& value) { return value; };
    // An absent value becomes null rather than a missing key, which keeps it apart from an empty
    // string. Both branches are wrapped because the conditional needs one common type.
    auto optional_text = [&](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(text(*value)) : nlohmann::ordered_json(nullptr);
    };
    bundle["name"] = text(identity.name);
    bundle["identifier"] = text(identity.identifier);
    bundle["version"] = text(identity.version);
    bundle["revision"] = optional_text(identity.revision);
    bundle["bundle_version"] = text(identity.bundle_version);
    bundle["feed_url"] = optional_text(identity.feed_url);
    bundle["public_key"] = identity.public_key;
    bundle["update_framework"] = identity.framework;
    bundle["launcher"] = text(identity.launcher.string());
    nlohmann::ordered_json runtime;
    runtime["java_version"] = optional_text(identity.java_version);
    // Made an array explicitly, since a default-constructed value is null: a bundle without known
    // modules gives [] here.
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    for (const std::string& module : identity.modules)
        modules.push_back(text(module));
    runtime["modules"] = modules;
    runtime["linked_to"] = identity.linked_runtime
                               ? nlohmann::ordered_json(text(identity.linked_runtime->string()))
                               : nlohmann::ordered_json(nullptr);
    bundle["runtime"] = runtime;
    // Starts from the object that describes the burned block and adds the bundle's details to it
    // under a single key.
    nlohmann::ordered_json object = block_object(block);
    object["bundle"] = bundle;
    return json_line(object);
}

}  // namespace tavrel
