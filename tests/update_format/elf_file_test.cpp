// The ELF reader: finding the reserved area in the built test launcher, in a system program
// without it, and in small hand-made ELF images, each damaged in one way that the finder must
// refuse; the processor an image is built for; the bytes a library's loadable segments need.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/config/reserved_area.h"
#include "update_format/elf_file.h"

namespace {

using tavrel::find_reserved_area;

// A path that cannot be opened gives an empty vector, not an error. The tests still fail then:
// refusal() would answer "not an ELF file", as in the EmptyFile case, instead of the text they
// expect.
std::vector<char> read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
using tavrel::reserved_area_size;

// Turns the finder's exception into its message, so that a test can compare the reason as text. An
// accepted image gives "", which matches none of the expected reasons. An exception that is not a
// std::runtime_error passes through and fails the test.
std::string refusal(const std::vector<char>& image)
{
    try {
        find_reserved_area(image);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

// An ELF64 image laid out as: file header, section headers (null, names, area, and optionally a
// second area), the section-name table, then the area itself at the end of the file.
struct Image {
    // The whole file. Tests patch it in place, so offsets taken from make_image() hold as long as
    // the bytes before them keep their length.
    std::vector<char> bytes;
    // Where make_image() put the area, counted from the start of the file; the finder must return
    // this same number.
    std::size_t area_offset = 0;
};

constexpr std::size_t header_size = sizeof(Elf64_Ehdr);
constexpr std::size_t section_size = sizeof(Elf64_Shdr);

// With the defaults the 64-byte file header is followed by three 64-byte section headers up to
// 256, the 26 name bytes up to 282, then the 16464 bytes of the area, 16746 in all. A different
// area_size changes both the section's recorded size and the file's length, so only the size
// itself is wrong.
Image make_image(std::uint64_t area_size = reserved_area_size, bool second_area = false)
{
    // The length is given because the text starts with a NUL, at which a plain C string would end.
    // ".shstrtab" starts at offset 1 and ".tavrel_config" at 11; the sh_name values below are
    // these offsets and must change with the text.
    const std::string names("\0.shstrtab\0.tavrel_config\0", 26);
    const std::uint16_t count = second_area ? 4 : 3;
    const std::size_t names_offset = header_size + count * section_size;
    const std::size_t area_offset = names_offset + names.size();

    Image image;
    image.area_offset = area_offset;
    // Fills the whole file first; the headers and names are copied over the front afterwards,
    // which leaves the fill in the area alone.
    image.bytes.assign(area_offset + area_size, '_');
    image.bytes.back() = '\0';

    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = header_size;
    // The section headers follow the file header directly, so its size is also their offset.
    header.e_shoff = header_size;
    header.e_shentsize = section_size;
    header.e_shnum = count;
    // Section 1 holds the names; the finder needs this index to read any section's name.
    header.e_shstrndx = 1;
    std::memcpy(image.bytes.data(), &header, sizeof header);

    // Value-initialised, so section 0 stays all zero, as ELF requires of the null section.
    std::vector<Elf64_Shdr> sections(count);
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = names_offset;
    sections[1].sh_size = names.size();
    // With second_area the loop runs for sections 2 and 3 and describes the same bytes twice under
    // one name. The two headers are each valid alone; only their number is wrong.
    for (std::size_t i = 2; i < count; ++i) {
        sections[i].sh_name = 11;
        sections[i].sh_type = SHT_PROGBITS;
        sections[i].sh_flags = SHF_ALLOC;
        sections[i].sh_offset = area_offset;
        sections[i].sh_size = area_size;
    }
    std::memcpy(image.bytes.data() + header_size, sections.data(), count * section_size);
    std::memcpy(image.bytes.data() + names_offset, names.data(), names.size());
    return image;
}

// Callers name T to match the field's width: a bare 0 would be an int and overwrite only 4 of the
// 8 bytes of e_shoff. The copy goes through memcpy because the offset need not be aligned for T.
// The field must lie wholly inside bytes.
template <typename T>
void patch(std::vector<char>& bytes, std::size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The file offset of one field in one section header: sh_name of section 2 is at 64 + 2 * 64 + 0 =
// 192. It relies on make_image() placing the table right after the file header.
std::size_t section_field(std::size_t index, std::size_t field_offset)
{
    return header_size + index * section_size + field_offset;
}

TEST(ElfArea, FindsTheAreaInTheBuiltTestLauncher)
{
    std::vector<char> launcher = read_file(TAVREL_TEST_LAUNCHER);
    std::size_t offset = find_reserved_area(launcher);
    // Stops the test here on failure, since the next comparison reads this whole range.
    ASSERT_LE(offset + reserved_area_size, launcher.size());

    // An unburned launcher holds the fill and the final NUL there, and nowhere earlier.
    std::string pristine(reserved_area_size - 1, tavrel::reserved_area_fill);
    pristine.push_back('\0');
    EXPECT_EQ(std::string(launcher.data() + offset, reserved_area_size), pristine);
    auto first = std::search(launcher.begin(), launcher.end(), pristine.begin(), pristine.end());
    EXPECT_EQ(static_cast<std::size_t>(first - launcher.begin()), offset);
}

TEST(ElfArea, RefusesAProgramWithoutTheSection)
{
    EXPECT_EQ(refusal(read_file("/bin/true")),
              "the file has no section named .tavrel_config, so it is not a tavrel launcher");
}

TEST(ElfArea, FindsTheAreaInAWellFormedImage)
{
    Image image = make_image();
    EXPECT_EQ(find_reserved_area(image.bytes), image.area_offset);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters and digits. The image is a function, so its bytes are built when the test runs,
// not when the cases are registered.
struct DamageCase {
    const char* name;
    std::function<std::vector<char>()> image;
    const char* refusal;
};

// Starts from a fresh well-formed image at each call, so one case's damage cannot reach another
// and the refusal can come only from the change made here.
std::vector<char> changed(std::function<void(std::vector<char>&)> change)
{
    std::vector<char> bytes = make_image().bytes;
    change(bytes);
    return bytes;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class Damaged : public testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, IsRefusedWithItsReason)
{
    EXPECT_EQ(refusal(GetParam().image()), GetParam().refusal);
}

// Some values are chosen to wrap a 64-bit sum. The area's offset ~0ull - 100 plus 16464 gives
// 16363, which seems to lie inside the 16746-byte file; the name table's ~0ull - 4 plus 26 gives
// 21. A finder that compared offset + size with the file's length would accept both.
INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    testing::Values(
        DamageCase{"EmptyFile", [] { return std::vector<char>{}; }, "not an ELF file"},
        DamageCase{"NotElf", [] { return std::vector<char>(100, 'x'); }, "not an ELF file"},
        DamageCase{"Elf32", [] { return changed([](auto& b) { b[EI_CLASS] = ELFCLASS32; }); },
                   "not a 64-bit little-endian ELF file"},
        DamageCase{"BigEndian", [] { return changed([](auto& b) { b[EI_DATA] = ELFDATA2MSB; }); },
                   "not a 64-bit little-endian ELF file"},
        DamageCase{"OnlyTheIdent", [] { return changed([](auto& b) { b.erase(b.begin() + 20, b.end()); }); },
                   "the ELF file is truncated: the file header lies past its end"},
        DamageCase{"NoSectionTable",
                   [] { return changed([](auto& b) { patch<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), 0); }); },
                   "the ELF file has no section header table"},
        DamageCase{"OddSectionHeaderSize",
                   [] { return changed([](auto& b) { patch<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 40); }); },
                   "the ELF file's section headers have an unexpected size"},
        DamageCase{"SectionTablePastTheEnd",
                   [] { return changed([](auto& b) { patch<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), b.size() - 10); }); },
                   "the ELF file is truncated: its section header table lies past its end"},
        DamageCase{"HugeSectionCount",
                   [] {
                       return changed([](auto& b) {
                           // A count of 0 with a section table present is ELF's sign that the real
                           // count stands in sh_size of section 0.
                           patch<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 0);
                           // 2^60 headers of 64 bytes make 2^66, which is 0 in 64 bits, so a plain
                           // product would seem to fit the file.
                           patch<Elf64_Xword>(b, section_field(0, offsetof(Elf64_Shdr, sh_size)), 1ull << 60);
                       });
                   },
                   "the ELF file is truncated: its section header table lies past its end"},
        DamageCase{"NameTableIndexOutOfRange",
                   [] { return changed([](auto& b) { patch<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 7); }); },
                   "the ELF file has no section-name table"},
        DamageCase{"NameTablePastTheEnd",
                   [] { return changed([](auto& b) { patch<Elf64_Off>(b, section_field(1, offsetof(Elf64_Shdr, sh_offset)), ~0ull - 4); }); },
                   "the ELF file's section-name table lies past its end"},
        DamageCase{"NoAreaSection",
                   [] { return changed([](auto& b) { patch<Elf64_Word>(b, section_field(2, offsetof(Elf64_Shdr, sh_name)), 1); }); },
                   "the file has no section named .tavrel_config, so it is not a tavrel launcher"},
        DamageCase{"NameOffsetOutsideTheTable",
                   [] { return changed([](auto& b) { patch<Elf64_Word>(b, section_field(2, offsetof(Elf64_Shdr, sh_name)), 5000); }); },
                   "the file has no section named .tavrel_config, so it is not a tavrel launcher"},
        DamageCase{"AreaTooSmall", [] { return make_image(reserved_area_size - 1).bytes; },
                   "the section .tavrel_config is 16463 bytes long, not 16464"},
        DamageCase{"AreaTooLarge", [] { return make_image(reserved_area_size + 1).bytes; },
                   "the section .tavrel_config is 16465 bytes long, not 16464"},
        DamageCase{"AreaWithoutBytes",
                   [] { return changed([](auto& b) { patch<Elf64_Word>(b, section_field(2, offsetof(Elf64_Shdr, sh_type)), SHT_NOBITS); }); },
                   "the section .tavrel_config holds no bytes in the file"},
        DamageCase{"AreaCutShort", [] { return changed([](auto& b) { b.pop_back(); }); },
                   "the section .tavrel_config lies past the end of the file"},
        DamageCase{"AreaOffsetOverflows",
                   [] { return changed([](auto& b) { patch<Elf64_Off>(b, section_field(2, offsetof(Elf64_Shdr, sh_offset)), ~0ull - 100); }); },
                   "the section .tavrel_config lies past the end of the file"},
        DamageCase{"TwoAreas", [] { return make_image(reserved_area_size, true).bytes; },
                   "the file has more than one section named .tavrel_config"}),
    [](const testing::TestParamInfo<DamageCase>& param_info) { return param_info.param.name; });

// A file in memory holding `bytes`, for the reader that works through a descriptor.
struct MemoryFile {
    // The write leaves the file position at the end and nothing rewinds it, so the reader under
    // test is handed a descriptor that does not stand at the start.
    explicit MemoryFile(const std::vector<char>& bytes) : fd(memfd_create("elf", MFD_CLOEXEC))
    {
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~MemoryFile() { close(fd); }
    // The object owns its descriptor; a copy would close the same number twice.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd;
};

TEST(ElfFile, LoadedExtentOfTheBuiltLauncherLiesInsideIt)
{
    std::vector<char> launcher = read_file(TAVREL_TEST_LAUNCHER);
    MemoryFile whole(launcher);
    const std::optional<std::uint64_t> extent = tavrel::loaded_extent(whole.fd);
    // The optional is dereferenced from here on, so an empty one must end the test.
    ASSERT_TRUE(extent);
    EXPECT_GT(*extent, reserved_area_size);
    EXPECT_LE(*extent, launcher.size());

    // Cut one byte short of it, the file no longer holds what its segments load.
    launcher.resize(*extent - 1);
    MemoryFile cut(launcher);
    // The extent is unchanged although the file is now shorter, so it tells what the segments
    // need, not what is there. A caller detects a cut file by comparing the extent with the file's
    // size.
    EXPECT_EQ(tavrel::loaded_extent(cut.fd), extent);
}

TEST(ElfFile, LoadedExtentIsNoneForWhatIsNoElf64File)
{
    // 200 bytes are more than the 64-byte header, so it is the content that is rejected, not the
    // length.
    MemoryFile text(std::vector<char>(200, 'x'));
    EXPECT_EQ(tavrel::loaded_extent(text.fd), std::nullopt);
    std::vector<char> elf32 = make_image().bytes;
    elf32[EI_CLASS] = ELFCLASS32;
    MemoryFile narrow(elf32);
    EXPECT_EQ(tavrel::loaded_extent(narrow.fd), std::nullopt);
}

TEST(ElfFile, MachineIsReadFromTheHeader)
{
    // Ties this test to a launcher built for x86-64.
    EXPECT_EQ(tavrel::elf_machine(read_file(TAVREL_TEST_LAUNCHER)), EM_X86_64);
    std::vector<char> arm = make_image().bytes;
    patch<Elf64_Half>(arm, offsetof(Elf64_Ehdr, e_machine), EM_AARCH64);
    EXPECT_EQ(tavrel::elf_machine(arm), EM_AARCH64);
    EXPECT_EQ(tavrel::elf_machine(std::vector<char>(100, 'x')), std::nullopt);
    // The magic alone, 4 bytes: it begins like an ELF file but ends before e_machine at offset 18.
    EXPECT_EQ(tavrel::elf_machine(std::vector<char>(ELFMAG, ELFMAG + SELFMAG)), std::nullopt);
}

}  // namespace
