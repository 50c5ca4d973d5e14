// The one rule by which an update's archive may hold a symbolic link: tavrel-pack publishes only
// the links that installations extract, and installations extract only those.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::trust {

enum class LinkTarget {
    inside,        // the link stays inside the bundle, in the one form allowed
    outside,       // it leads to the bundle folder or above it, or is absolute or empty
    refused_form,  // it stays inside, but not as leading ".." steps and then plain names
};

// Judges a link `folders_above` folders deep inside the bundle (1 for Contents/x) that points
// to `target`. Allowed is a relative target made of leading ".." steps and then plain names
// that never climbs to the bundle folder or above it: no "." or empty step (so no "./x", "a//b"
// or final "/"), no ".." after a name. Plain names may pass through other links, which obey the
// same rule, and the leading steps go up through real folders (installations never extract
// through a link), so no chain of links can lead out.
LinkTarget judge_link(std::size_t folders_above, std::string_view target);

}  // namespace tavrel::trust
