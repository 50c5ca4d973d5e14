// Reads just enough of an ELF64 file to locate one section by name: the file header, the
// section header table and the section-name string table, each checked against the file size.
#include "tools/pack/elf_area.h"

#include <elf.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "launcher/config/reserved_area.h"

namespace tavrel {
namespace {

[[noreturn]] void refuse(const std::string& why)
{
    throw std::runtime_error(why);
}

// True when [offset, offset + length) lies inside a file of `size` bytes, without overflow.
bool inside(std::size_t size, std::uint64_t offset, std::uint64_t length)
{
    return offset <= size && length <= size - offset;
}

// Copies a structure out of the image; memcpy because nothing in the file is aligned for us.
template <typename T>
T read_at(std::span<const char> image, std::uint64_t offset, const char* what)
{
    if (!inside(image.size(), offset, sizeof(T)))
        refuse(std::string("the ELF file is truncated: ") + what + " lies past its end");
    T value;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

Elf64_Ehdr read_file_header(std::span<const char> image)
{
    if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0)
        refuse("not an ELF file");
    if (image[EI_CLASS] != ELFCLASS64 || image[EI_DATA] != ELFDATA2LSB)
        refuse("not a 64-bit little-endian ELF file");
    Elf64_Ehdr header = read_at<Elf64_Ehdr>(image, 0, "the file header");
    if (header.e_shoff == 0)
        refuse("the ELF file has no section header table");
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        refuse("the ELF file's section headers have an unexpected size");
    return header;
}

}  // namespace

std::size_t find_reserved_area(std::span<const char> image)
{
    Elf64_Ehdr header = read_file_header(image);
    auto section = [&](std::uint64_t index) {
        return read_at<Elf64_Shdr>(image, header.e_shoff + index * sizeof(Elf64_Shdr),
                                   "a section header");
    };

    // Files with very many sections keep the real count and name-table index in section 0.
    std::uint64_t count = header.e_shnum;
    std::uint64_t names_index = header.e_shstrndx;
    if (count == 0)
        count = section(0).sh_size;
    if (names_index == SHN_XINDEX)
        names_index = section(0).sh_link;
    if (count > image.size() / sizeof(Elf64_Shdr) ||
        !inside(image.size(), header.e_shoff, count * sizeof(Elf64_Shdr)))
        refuse("the ELF file is truncated: its section header table lies past its end");
    if (names_index >= count)
        refuse("the ELF file has no section-name table");
    Elf64_Shdr names = section(names_index);
    if (names.sh_type == SHT_NOBITS || !inside(image.size(), names.sh_offset, names.sh_size))
        refuse("the ELF file's section-name table lies past its end");
    std::string_view name_table(image.data() + names.sh_offset, names.sh_size);

    std::optional<Elf64_Shdr> area;
    const std::string_view wanted = reserved_area_section;
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr candidate = section(i);
        if (candidate.sh_name >= name_table.size())
            continue;
        std::string_view rest = name_table.substr(candidate.sh_name);
        if (rest.substr(0, rest.find('\0')) != wanted)
            continue;
        if (area)
            refuse("the file has more than one section named " + std::string(wanted));
        area = candidate;
    }
    if (!area)
        refuse("the file has no section named " + std::string(wanted) +
               ", so it is not a tavrel launcher");
    if (area->sh_type == SHT_NOBITS)
        refuse("the section " + std::string(wanted) + " holds no bytes in the file");
    if (area->sh_size != reserved_area_size)
        refuse("the section " + std::string(wanted) + " is " + std::to_string(area->sh_size) +
               " bytes long, not " + std::to_string(reserved_area_size));
    if (!inside(image.size(), area->sh_offset, area->sh_size))
        refuse("the section " + std::string(wanted) + " lies past the end of the file");
    return static_cast<std::size_t>(area->sh_offset);
}

}  // namespace tavrel
