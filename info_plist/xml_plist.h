// The XML form of a property list, read with pugixml: the reader's own path for XML files, so
// that reading one needs no libplist (a start reads its Info.plist, and libplist is loaded only
// for a binary file).
#pragma once

#include <string_view>

#include "info_plist/info_plist.h"

namespace tavrel::info_plist {

// The top-level values of the known keys, exactly as libplist's XML reader reads them (integers
// as its unsigned 64-bit numbers, its entity and CDATA rules, the last of duplicate keys), or a
// refusal. Everything libplist refuses is refused, and so is XML that libplist would read
// differently from a conforming parser (stray text, odd quoting, unknown entities): "is not a
// property list". Nesting past max_depth elements is "nests deeper than 32 levels".
ReadResult parse_xml(std::string_view bytes);

}  // namespace tavrel::info_plist
