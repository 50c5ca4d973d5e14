// Reads just enough of an ELF64 file for its callers: the file header, then either the section
// header table and the section-name string table (to locate the configuration area by name) or
// the program header table (to learn what the loader maps), each checked against the file size.
#include "update_format/elf_file.h"

#include <elf.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "launcher/config/block_encoding.h"
#include "launcher/config/block_format.h"
#include "launcher/config/reserved_area.h"

namespace tavrel {
namespace {

// Every check in find_reserved_area and its helpers ends here, so code after a failed check never
// runs and needs no error value to carry on.
[[noreturn]] void refuse(const std::string& why)
{
    throw std::runtime_error(why);
}

// True when [offset, offset + length) lies inside a file of `size` bytes, without overflow.
bool inside(std::size_t size, std::uint64_t offset, std::uint64_t length)
{
    // The first test keeps size - offset from wrapping below zero, and offset + length is never
    // formed because a hostile or damaged header could make it wrap. With size 100, offset 90 and
    // length 20, 20 <= 10 fails.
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

bool is_elf(std::span<const char> ident)
{
    // The length test comes first, so that callers may index the identification bytes, such as
    // EI_CLASS and EI_DATA, once this returns true.
    return ident.size() >= EI_NIDENT && std::memcmp(ident.data(), ELFMAG, SELFMAG) == 0;
}

bool is_elf64_little_endian(std::span<const char> ident)
{
    return is_elf(ident) && ident[EI_CLASS] == ELFCLASS64 && ident[EI_DATA] == ELFDATA2LSB;
}

Elf64_Ehdr read_file_header(std::span<const char> image)
{
    if (!is_elf(image))
        refuse("not an ELF file");
    if (!is_elf64_little_endian(image))
        refuse("not a 64-bit little-endian ELF file");
    Elf64_Ehdr header = read_at<Elf64_Ehdr>(image, 0, "the file header");
    // An offset of zero is how ELF says there is no table; read as a real offset, it would make
    // the file header pass for section 0.
    if (header.e_shoff == 0)
        refuse("the ELF file has no section header table");
    // The lookup steps through the table by sizeof(Elf64_Shdr), so with any other entry size every
    // header after the first would be read from the wrong place.
    if (header.e_shentsize != sizeof(Elf64_Shdr))
        refuse("the ELF file's section headers have an unexpected size");
    return header;
}

}  // namespace

std::size_t find_reserved_area(std::span<const char> image)
{
    Elf64_Ehdr header = read_file_header(image);
    auto section = [&](std::uint64_t index) {
        // Each read is checked on its own, which lets section 0 be consulted before the table's
        // real length is known.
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
    // The count may be a 64-bit value taken from section 0, so it is bounded by division before it
    // is multiplied. A 6400-byte file can hold at most 100 headers of 64 bytes; a larger count
    // stops here and the product below cannot wrap.
    if (count > image.size() / sizeof(Elf64_Shdr) ||
        !inside(image.size(), header.e_shoff, count * sizeof(Elf64_Shdr)))
        refuse("the ELF file is truncated: its section header table lies past its end");
    if (names_index >= count)
        refuse("the ELF file has no section-name table");
    Elf64_Shdr names = section(names_index);
    // A SHT_NOBITS section takes no bytes in the file, so its offset and size would describe
    // unrelated content.
    if (names.sh_type == SHT_NOBITS || !inside(image.size(), names.sh_offset, names.sh_size))
        refuse("the ELF file's section-name table lies past its end");
    std::string_view name_table(image.data() + names.sh_offset, names.sh_size);

    std::optional<Elf64_Shdr> area;
    const std::string_view wanted = reserved_area_section;
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Shdr candidate = section(i);
        // A name offset beyond the table only disqualifies this section, not the file; without the
        // test, substr could throw std::out_of_range.
        if (candidate.sh_name >= name_table.size())
            continue;
        std::string_view rest = name_table.substr(candidate.sh_name);
        // The name is compared up to its NUL, so a longer name that merely begins with the wanted
        // one does not match. Without a NUL, find gives npos and the name ends with the table.
        if (rest.substr(0, rest.find('\0')) != wanted)
            continue;
        // The loop runs on after a match to notice a second one, since choosing between two areas
        // would be a guess.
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
    // The inside check above bounds the offset by image.size(), so the cast loses nothing.
    return static_cast<std::size_t>(area->sh_offset);
}

void check_burned_block(std::span<const char> image, std::size_t area)
{
    // subspan has undefined behaviour when the range leaves the image, so the room for a block of
    // the largest size is proved first, again by subtraction.
    if (area > image.size() || image.size() - area < max_block_size)
        refuse("the configuration area lies past the end of the file");
    check_block(image.subspan(area, max_block_size));
}

std::optional<std::uint16_t> elf_machine(std::span<const char> image)
{
    // The class is not tested because e_machine lies at the same offset in 32-bit and 64-bit
    // headers.
    if (!is_elf(image) || image[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    // The field follows the 16 identification bytes and the 2-byte e_type, at offset 18, so 20
    // bytes are needed where is_elf vouches for only 16.
    constexpr std::size_t machine_offset = offsetof(Elf64_Ehdr, e_machine);
    if (image.size() < machine_offset + 2)
        return std::nullopt;
    // The low byte comes first: 0xb7 0x00 gives 183. The casts to unsigned char keep a byte such
    // as 0xb7 from being sign-extended and setting the high bits.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(image[machine_offset]) |
                                      static_cast<unsigned char>(image[machine_offset + 1]) << 8);
}

std::optional<std::uint64_t> loaded_extent(int fd)
{
    // pread leaves the descriptor's position alone, and a short read counts as a failure just like
    // an error.
    auto read_at = [fd](std::uint64_t offset, void* out, std::size_t length) {
        return pread(fd, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    };
    Elf64_Ehdr header{};
    if (!read_at(0, &header, sizeof header) ||
        !is_elf64_little_endian(std::span(reinterpret_cast<const char*>(header.e_ident), EI_NIDENT)) ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return std::nullopt;
    std::uint64_t needed = 0;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        if (!read_at(header.e_phoff + i * sizeof segment, &segment, sizeof segment))
            break;  // a table cut short: the loader says so itself
        // Segments need not be in file order, so the largest end is kept: ends at 4096 and 9192
        // give 9192. The size in the file counts, not the size in memory, whose zero-filled tail
        // is not stored.
        if (segment.p_type == PT_LOAD && segment.p_offset + segment.p_filesz > needed)
            needed = segment.p_offset + segment.p_filesz;
    }
    return needed;
}

}  // namespace tavrel
