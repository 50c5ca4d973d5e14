/*
 * Walks a link's target step by step, counting how many folders remain above it while it climbs,
 * and classifies it from the text alone, without touching the file system.
 */
#include "update_format/link_rule.h"

namespace tavrel::trust {

LinkTarget judge_link(std::size_t folders_above, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return LinkTarget::outside;
    std::size_t depth = folders_above;
    bool climbing = true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = target.find('/', start);
        const std::string_view part = target.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (!climbing)
                return LinkTarget::refused_form;
            if (depth == 0)
                return LinkTarget::outside;
            --depth;
        } else if (part.empty() || part == ".") {
            return LinkTarget::refused_form;
        } else {
            climbing = false;
        }
        // A target that ends while climbing must stop below the bundle folder: from depth 1, ".."
        // is outside, while "../x" is inside.
        if (slash == std::string_view::npos)
            return climbing && depth == 0 ? LinkTarget::outside : LinkTarget::inside;
        start = slash + 1;
    }
}

}  // namespace tavrel::trust
