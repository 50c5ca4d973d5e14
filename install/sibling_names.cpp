// The names of a bundle's hidden siblings and the staging tag's text (see sibling_names.h).
#include "install/sibling_names.h"

namespace tavrel::install {
namespace {

namespace fs = std::filesystem;

// Six characters: the length of mkdtemp's XXXXXX.
constexpr std::size_t sibling_suffix_length = 6;

}  // namespace

std::string sibling_prefix(const fs::path& bundle)
{
    return "." + bundle.filename().string() + ".install-";
}

bool is_sibling_name(const fs::path& bundle, const std::string& name)
{
    const std::string prefix = sibling_prefix(bundle);
    if (name.size() != prefix.size() + sibling_suffix_length || !name.starts_with(prefix))
        return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

std::string staging_tag_text(const std::string& identifier)
{
    return "identifier=" + identifier + "\n";
}

}  // namespace tavrel::install
