// JVM option checks with the runtime's own java: `java OPTIONS -version` starts the same JVM the
// launcher creates, and what it prints when it refuses is the reason the user needs.
#include "tools/pack/jvm_option_check.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "tools/pack/run_program.h"

namespace tavrel {
namespace {

// The "=" is part of each prefix the callers pass, so "--add-modules=a" matches while a bare
// "--add-modules" does not.
bool starts_with_any(const std::string& option, std::initializer_list<std::string_view> prefixes)
{
    for (std::string_view prefix : prefixes)
        if (option.starts_with(prefix))
            return true;
    return false;
}

bool module_path(const std::string& option)
{
    return starts_with_any(option, {"--module-path=", "--upgrade-module-path="});
}

bool unlock_flag(const std::string& option)
{
    return option.starts_with("-XX:+Unlock");
}

// Replaces "&&" from left to right and skips both characters, so "&&&" gives the folder and then
// one "&". At the last character compare sees only that character, so a single "&" there stays as
// it is.
std::string expanded(const std::string& option, const std::filesystem::path& resources)
{
    std::string out;
    for (std::size_t at = 0; at < option.size(); ++at) {
        if (option.compare(at, 2, "&&") == 0) {
            out += resources.string();
            ++at;
        } else {
            out += option[at];
        }
    }
    return out;
}

// The JVM's reason when it refuses `chosen`, none when it starts.
std::optional<std::string> refusal(const std::filesystem::path& home,
                                   const std::filesystem::path& resources,
                                   const std::vector<std::string>& chosen)
{
    std::vector<std::string> arguments;
    for (const std::string& option : chosen)
        arguments.push_back(expanded(option, resources));
    arguments.push_back("-version");
    ProgramResult result = run_bounded(home / "bin" / "java", arguments, {}, std::nullopt);
    if (result.end == ProgramResult::End::exited && result.code == 0)
        return std::nullopt;
    // Standard error goes first, so its lines are the first to fill the few that
    // jvm_refusal_reason keeps.
    std::string reason = jvm_refusal_reason(result.standard_error + "\n" + result.standard_output);
    // For a signalled end the code is the signal's number, not an exit status, and the JVM may
    // have printed nothing before it died.
    if (result.end == ProgramResult::End::signalled)
        return "java was ended by signal " + std::to_string(result.code) +
               (reason.empty() ? "" : ": " + reason);
    return reason.empty() ? "java failed with status " + std::to_string(result.code) : reason;
}

}  // namespace

// With {"--module-path=&&/mods", "--add-modules=org.a", "-Xmx1g"}, index 1 gets the module path as
// its context, while indexes 0 and 2 get none. An index past the end throws std::out_of_range from
// at().
std::vector<std::string> option_context(const std::vector<std::string>& options, std::size_t index)
{
    const std::string& option = options.at(index);
    const bool names_modules = starts_with_any(option, {"--add-modules=", "--limit-modules="});
    const bool names_packages = starts_with_any(
        option, {"--add-reads=", "--add-exports=", "--add-opens=", "--patch-module="});
    // An unlock flag does not count as a flag that needs unlocking, so it is tried without the
    // other unlock flags.
    const bool vm_flag = option.starts_with("-XX:") && !unlock_flag(option);
    std::vector<std::string> context;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i == index)
            continue;
        const std::string& other = options[i];
        if (((names_modules || names_packages) && module_path(other)) ||
            (names_packages && other.starts_with("--add-modules=")) ||
            (vm_flag && unlock_flag(other)))
            context.push_back(other);
    }
    return context;
}

std::string jvm_refusal_reason(std::string_view output)
{
    constexpr std::size_t most_lines = 5, longest_line = 400;
    std::string reason;
    std::size_t lines = 0, start = 0;
    // Only kept lines count towards the limit; blank and generic ones are passed over for free. A
    // last line without a line break ends at the output's size, and start then moves past it,
    // which ends the loop.
    while (start < output.size() && lines < most_lines) {
        std::size_t end = std::min(output.find('\n', start), output.size());
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (line.empty() || line == "Error: Could not create the Java Virtual Machine." ||
            line == "Error: A fatal exception has occurred. Program will exit.")
            continue;
        reason += (reason.empty() ? "" : "; ") + std::string(line.substr(0, longest_line));
        ++lines;
    }
    return reason;
}

void try_jvm_options(const std::filesystem::path& home, const std::filesystem::path& resources,
                     const std::vector<std::string>& options)
{
    if (options.empty())
        return;
    // When the JVM accepts the whole list, this one start is all the check costs. The start per
    // option below is paid only after a refusal.
    std::optional<std::string> together = refusal(home, resources, options);
    if (!together)
        return;
    std::vector<std::string> refusals;
    for (std::size_t i = 0; i < options.size(); ++i) {
        std::vector<std::string> chosen = option_context(options, i);
        // The context is named in the message, e.g. " (tried with --option=A --option=B)", so that
        // the user can repeat the same trial.
        std::string with;
        for (const std::string& other : chosen)
            with += (with.empty() ? " (tried with --option=" : " --option=") + other;
        if (!with.empty())
            with += ")";
        chosen.push_back(options[i]);
        if (std::optional<std::string> reason = refusal(home, resources, chosen))
            refusals.push_back("--option=" + options[i] + with +
                               " is refused by the runtime's JVM: " + *reason);
    }
    // Each option passed with its own context, so the refusal comes from the combination, and the
    // reason from the first trial is the one to report.
    if (refusals.empty())
        throw std::runtime_error("the runtime's JVM refuses the --option values together: " +
                                 *together + "; no bundle was written");
    // The last refusal is left out here because the exception below carries it.
    for (std::size_t i = 0; i + 1 < refusals.size(); ++i)
        std::fprintf(stderr, "tavrel-pack: %s\n", refusals[i].c_str());
    throw std::runtime_error(refusals.back() + "; no bundle was written");
}

}  // namespace tavrel
