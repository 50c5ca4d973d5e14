// How deep a binary property list nests and how far it expands, measured before libplist builds
// it, as libplist would build it; anything the scanner cannot read unambiguously is refused, so
// that no level goes uncounted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "info_plist/nesting.h"
#include "tests/info_plist/plist_bytes.h"

namespace {

using tavrel::info_plist::Shape;

TEST(Nesting, BinaryObjectsAsLibplistWouldBuildThem)
{
    using tavrel::test::binary_arrays;
    struct Case {
        const char* name;
        std::string data;
        Shape shape;
    };
    // Values count once per reference, not once per object: four references to object 1, each with
    // two to object 2, make 1 + 4 + 8 = 13, past the limit of eight. Sixteen references do not fit
    // the four count bits of an array's marker byte, so that count follows as an integer object.
    const std::vector<Case> cases = {
        {"three levels", binary_arrays({{1, 2}, {2}, {}}), Shape::fits},
        {"four levels", binary_arrays({{1}, {2}, {3}, {}}), Shape::too_deep},
        // Object 2 is built three times over: 1 + 1 + 3 values below the top; seven with it.
        {"shared object within the limit", binary_arrays({{1, 2, 2}, {2}, {}}), Shape::fits},
        {"shared objects past the limit", binary_arrays({{1, 1, 1, 1}, {2, 2}, {}}),
         Shape::too_many_values},
        {"count in an integer object", binary_arrays({std::vector<std::uint32_t>(16, 1), {}}),
         Shape::too_many_values},
        {"cycle", binary_arrays({{1}, {1}}), Shape::malformed},
        {"reference past the objects", binary_arrays({{2}, {}}), Shape::malformed},
        {"no header", "bplist01" + binary_arrays({{}}).substr(8), Shape::malformed},
        {"trailer only", std::string("bplist00") + std::string(32, '\0'), Shape::malformed},
        {"shorter than a trailer", "bplist00", Shape::malformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavrel::info_plist::binary_shape(c.data, 3, 8), c.shape) << c.name;
    }
}

TEST(Nesting, OffsetsAndCountsOutsideTheFileAreMalformed)
{
    std::string data = tavrel::test::binary_arrays({{1}, {}});
    // The first offset points into the offset table itself.
    std::string offset_into_table = data;
    // Two four-byte offsets and a 32-byte trailer end the file, so size - 40 is where the table
    // starts. Offsets are big-endian, which makes index 3 the low byte of the first one.
    offset_into_table[offset_into_table.size() - 32 - 8 + 3] = static_cast<char>(data.size() - 40);
    EXPECT_EQ(tavrel::info_plist::binary_shape(offset_into_table, 3, 8), Shape::malformed);
    // An object count far beyond what the file could hold.
    std::string too_many = data;
    // The eight-byte big-endian object count starts 24 bytes before the end; setting its second
    // byte raises it to about 2^55.
    too_many[too_many.size() - 24 + 1] = '\x7f';
    EXPECT_EQ(tavrel::info_plist::binary_shape(too_many, 3, 8), Shape::malformed);
    // An array that claims more references than there are bytes.
    std::string long_array = data;
    // The first object follows the eight-byte header. Its marker still says array, but the low
    // four bits now claim 14 references where one was written.
    long_array[8] = static_cast<char>(0xAE);
    EXPECT_EQ(tavrel::info_plist::binary_shape(long_array, 3, 8), Shape::malformed);
}

}  // namespace
