// Reads an Info.plist: XML with the XML reader (xml_plist.cpp), the binary form with libplist once
// its size and shape are known to be safe, copying the values of the known keys out of libplist's
// tree, which is freed at once. The texts say, after "the Info.plist ...", why a file was not read.
#include "info_plist/info_plist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "info_plist/keys.h"
#include "info_plist/nesting.h"
#include "info_plist/xml_plist.h"

namespace tavrel::info_plist {
namespace {

// A unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

ReadResult refused(std::string problem)
{
    return {std::nullopt, std::move(problem)};
}

Value value_of(plist_t node, const PlistFunctions& plist)
{
    switch (plist.get_node_type(node)) {
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist.get_string_ptr(node, &length);
        return text ? Value(std::string(text, static_cast<std::size_t>(length))) : Value();
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist.get_uint_val(node, &number);
        return number;
    }
    case PLIST_REAL: {
        double number = 0.0;
        plist.get_real_val(node, &number);
        return number;
    }
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist.get_bool_val(node, &flag);
        return flag != 0;
    }
    default:
        return {};
    }
}

}  // namespace

ReadResult parse(std::string_view bytes, LoadBinaryReader load_libplist)
{
    if (bytes.empty()) {
        return refused("is empty");
    }
    if (bytes.size() > max_bytes) {
        return refused("is larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (!bytes.starts_with("bplist00")) {
        return parse_xml(bytes);
    }
    switch (binary_shape(bytes, max_depth, max_values)) {
    case Shape::too_deep:
        return refused("nests deeper than " + std::to_string(max_depth) + " levels");
    case Shape::too_many_values:
        return refused("holds more than " + std::to_string(max_values) + " values");
    case Shape::malformed:
        return refused("is not a property list");
    case Shape::fits:
        break;
    }
    const BinaryReader reader = load_libplist();
    if (reader.functions == nullptr) {
        return refused("is binary and cannot be read without libplist: " + reader.error);
    }
    const PlistFunctions& plist = *reader.functions;

    plist_t parsed = nullptr;
    plist.from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    const auto free_tree = [&plist](void* node) { plist.free(static_cast<plist_t>(node)); };
    const std::unique_ptr<void, decltype(free_tree)> root(parsed, free_tree);
    if (!root) {
        return refused("is not a property list");
    }
    if (plist.get_node_type(parsed) != PLIST_DICT) {
        return refused("holds no dictionary at its top");
    }
    // Looked up key by key: walking the dictionary would have libplist assert (and end the
    // process) on a key that holds a NUL byte.
    InfoPlist info;
    for (const char* key : known_keys) {
        if (plist_t node = plist.dict_get_item(parsed, key)) {
            info.values.insert_or_assign(key, value_of(node, plist));
        }
    }
    return {std::move(info), {}};
}

ReadResult read_file(const std::string& path, LoadBinaryReader load_libplist)
{
    // Opened without waiting: a FIFO in the file's place would hold the open (or the first read)
    // until some writer came, and a start with it for ever. Only a regular file is read; a
    // directory fails its read with a reason of its own.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return refused(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))) {
        close(fd);
        return refused("is not a regular file");
    }
    const std::unique_ptr<std::FILE, FileClose> file(fdopen(fd, "rb"));
    if (!file) {
        const int error = errno;
        close(fd);
        return refused(std::string("cannot be opened: ") + std::strerror(error));
    }
    std::string content;
    char buffer[8192];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) {
        content.append(buffer, count);
        if (content.size() > max_bytes) {
            return refused("is larger than " + std::to_string(max_bytes) + " bytes");
        }
    }
    if (std::ferror(file.get())) {
        return refused(std::string("cannot be read: ") + std::strerror(errno));
    }
    return parse(content, load_libplist);
}

// The pointer refers into `plist` and is valid only while that entry lives.
const Value* find(const InfoPlist& plist, std::string_view key)
{
    // Compares text, not addresses, and runs before the lookup, so an unlisted key throws whatever
    // the file holds.
    if (std::find(std::begin(known_keys), std::end(known_keys), key) == std::end(known_keys)) {
        throw std::logic_error("the Info.plist reader does not read the key " + std::string(key) +
                               "; add it to known_keys");
    }
    const auto found = plist.values.find(key);
    return found == plist.values.end() ? nullptr : &found->second;
}

std::optional<std::string> string_value(const InfoPlist& plist, std::string_view key)
{
    const Value* value = find(plist, key);
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) {
        return std::nullopt;
    }
    return std::get<std::string>(*value);
}

}  // namespace tavrel::info_plist
