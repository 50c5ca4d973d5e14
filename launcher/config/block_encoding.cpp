// The block encoder: writes the fields one after the other with no gaps, exactly as the
// launcher's parser (burned_in_data.cpp) reads them back, and refuses what the parser could not
// read back. The check of a block given as bytes runs that parser itself.
#include "launcher/config/block_encoding.h"

#include <stdexcept>

#include "launcher/config/burned_in_data.h"

namespace tavrel {
namespace {

void refuse_oversize(std::size_t size)
{
    if (size > max_block_size)
        throw std::runtime_error("the block is " + std::to_string(size) +
                                 " bytes long, but the launcher's area holds at most " +
                                 std::to_string(max_block_size));
}

void append_string(std::vector<char>& block, const std::string& text, const char* what)
{
    if (text.find('\0') != std::string::npos)
        throw std::runtime_error(std::string(what) + " holds a NUL byte, which a block cannot carry");
    block.insert(block.end(), text.begin(), text.end());
    block.push_back('\0');
}

void append_list(std::vector<char>& block, const std::vector<std::string>& list,
                 const char* plural, const char* singular)
{
    if (list.size() > max_list_size)
        throw std::runtime_error("a block holds at most 255 " + std::string(plural) + ", not " +
                                 std::to_string(list.size()));
    block.push_back(static_cast<char>(list.size()));
    for (const std::string& element : list)
        append_string(block, element, singular);
}

}  // namespace

std::vector<char> encode_block(const BlockContent& content)
{
    std::vector<char> block;
    block.push_back(static_cast<char>(content.flags));
    for (int shift = 24; shift >= 0; shift -= 8)
        block.push_back(static_cast<char>((content.stack_size >> shift) & 0xFF));
    append_string(block, content.main_class, "the main class");
    append_list(block, content.jvm_options, "JVM options", "a JVM option");
    append_list(block, content.app_args, "arguments", "an argument");
    refuse_oversize(block.size());
    return block;
}

void check_block(std::span<const char> block)
{
    if (block.empty())
        throw std::runtime_error("the block is empty");
    refuse_oversize(block.size());
    BurnedInData record;
    if (auto damage = parse_block(block, record))
        throw std::runtime_error("the block is damaged: " + *damage);
}

}  // namespace tavrel
