// The names beside a bundle that an install and the first start after it use. The folder steps
// are shared by the update framework (which stages and swaps: staging.h, exchange.h) and the
// launcher (which confirms or rolls back: first_start_marker.h, roll_back.h); clean_up.h removes
// what is left over:
//   /apps/Name.app                   the bundle
//   /apps/.Name.app.install-XXXXXX   a hidden sibling: the staged new version until the swap,
//                                    the previous version after it
//   .Name.app.install-XXXXXX/.tavrel-staging
//                                    the staging tag, naming the application, until the staged
//                                    version is sealed
//   Name.app/Contents/.tavrel-first-start
//                                    the first-start marker: written into the staged version,
//                                    it names the sibling that holds the previous version
//                                    ("previous=NAME"); once the new version's main method has
//                                    been reached it is replaced in one step by the removal
//                                    marker ("removing=NAME"), which stays until that sibling is
//                                    gone.
// Every step leaves the bundle's path holding one whole version, the old or the new, whenever
// the process is killed or the power fails. A previous version whose removal a killed or quickly
// ended process cut short is removed by the next start, which the removal marker tells; any
// other sibling left behind is removed by the next install. A start that finds no marker lists
// no folder.
#pragma once

#include <filesystem>
#include <string>

namespace tavrel::install {

// In a staging folder beside its Contents until it is sealed: "identifier=<CFBundleIdentifier>",
// so that a staging cut short before its Info.plist was extracted is still known as ours.
inline constexpr const char* staging_tag_name = ".tavrel-staging";

// ".Name.app.install-", the start of the name of every hidden sibling of `bundle`.
std::string sibling_prefix(const std::filesystem::path& bundle);

// True when `name` is one that create_staging_sibling gives: the prefix and six letters or digits.
bool is_sibling_name(const std::filesystem::path& bundle, const std::string& name);

// The staging tag's text for `identifier`.
std::string staging_tag_text(const std::string& identifier);

}  // namespace tavrel::install
