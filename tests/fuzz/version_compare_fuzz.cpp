// Fuzz target: the framework's default version comparator, checked as an order on the versions
// that the input holds one per line: every answer is -1, 0 or 1; a version equals itself; the
// answer turns round with the arguments; the order is transitive; and the comparator's own
// rules hold (a trailing ".0" changes nothing, a trailing ".1" is newer, a trailing word marks
// a prerelease, case does not count).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "update_format/version_compare.h"

namespace {

using tavrel::fuzz::check;
using tavrel::update::compare_versions;

// With the two versions derived from the first, enough for every kind of triple; more lines
// would only make each run slower.
constexpr std::size_t max_versions = 4;

std::vector<std::string> versions_of(std::string_view text)
{
    std::vector<std::string> versions;
    while (versions.size() < max_versions) {
        const std::size_t newline = text.find('\n');
        versions.emplace_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return versions;
}

std::string upper_case(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void check_order(const std::vector<std::string>& versions)
{
    const std::size_t n = versions.size();
    std::vector<int> order(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const int answer = compare_versions(versions[i], versions[j]);
            check(answer == -1 || answer == 0 || answer == 1, "the answer is -1, 0 or 1");
            order[i * n + j] = answer;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        check(order[i * n + i] == 0, "a version equals itself");
        for (std::size_t j = 0; j < n; ++j) {
            check(order[i * n + j] == -order[j * n + i], "the answer turns round with the arguments");
            for (std::size_t k = 0; k < n; ++k) {
                const int ij = order[i * n + j];
                const int jk = order[j * n + k];
                const int ik = order[i * n + k];
                if (ij <= 0 && jk <= 0)
                    check(ik <= 0, "not newer than a version not newer than a third is not newer");
                if (ij == 0 && jk == 0)
                    check(ik == 0, "equal to an equal version is equal");
                if ((ij < 0 && jk <= 0) || (ij <= 0 && jk < 0))
                    check(ik < 0, "older than a version not newer than a third is older");
            }
        }
    }
}

void check_rules(const std::string& version)
{
    check(compare_versions(version, version + ".0") == 0, "a trailing .0 changes nothing");
    check(compare_versions(version + ".1", version) == 1, "a trailing .1 is newer");
    check(compare_versions(version + ".b", version) == -1, "a trailing word marks a prerelease");
    check(compare_versions(upper_case(version), version) == 0, "case does not count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> versions = versions_of(tavrel::fuzz::as_text(data, size));
    for (const std::string& version : versions)
        check_rules(version);
    // Versions derived from the first one take part in the order too, so that versions which
    // are nearly equal meet in every run.
    const std::string first = versions.front();
    versions.push_back(first + ".0");
    versions.push_back(upper_case(first));
    check_order(versions);
    return 0;
}
