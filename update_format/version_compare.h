// The framework's default version comparator: tells which of two version strings is newer.
// The launcher's version probe and the feed check both rely on it.
//
// A version is read as a list of components: each run of ASCII digits is a number, each run of
// letters is a word (ASCII letters and any byte of a non-ASCII character), and every other
// character ('.', '-', '_', '+', ' ' and the rest) only separates components. Two versions are
// compared component by component, and a version that has ended counts as continuing with
// zeros for ever:
//   - two numbers compare by value, however many digits they have (1.10 > 1.9, 01 == 1);
//   - two words compare alphabetically, ignoring ASCII case (b < rc, so 1.0rc1 > 1.0b9);
//   - a word is older than any number, also than the zero of a version that has ended, so a
//     word marks a prerelease (1.0b1 < 1.0, 1.0b1 < 1.0.1);
//   - zeros at the end never make a version newer (1.0 == 1.0.0, 9.1 < 9.1.0.1), nor do
//     zeros at the end of the numbers before a word (1.0.0b1 == 1.0b1 == 1b1).
// A null string counts as the empty string, and the empty string as the version 0.
//
//   a           b           result
//   1.10        1.9         newer
//   1.0         1.0b1       newer
//   1.0b2       1.0b1       newer
//   1.0rc1      1.0b9       newer
//   1.0.1       1.0b1       newer
//   1.0         1.0.0       same
//   9.1         9.1.0       same
//   9.1         9.1.1       older
//   9.1         9.1.0.1     older
//   1.0         1.0.0b1     newer
//   2.1.7       2.1         newer
//   1.01        1.1         same
//   1.0.0b1     1.0b1       same
//   1.0b1       1.0         older
//   1.0-1       1.0.1       same     (every separator is alike)
//   .1          1           same     (so is a leading one)
//   1.0RC1      1.0rc1      same
//   99999999999999999999.1  99999999999999999999.0  newer   (no overflow)
//   (null)      ""          same
//   ""          0.0         same
//   ""          1           older
//   ""          b           newer    (b is older than the version 0)
#pragma once

#include <string_view>

namespace tavrel::update {

// -1 when `a` is older than `b`, 0 when they are the same version, 1 when `a` is newer. The
// order is total: compare(a, b) == -compare(b, a), and it is transitive.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace tavrel::update
