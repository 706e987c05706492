#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaris {

// A path as the system reads it, before any suffix is checked or any name derived from
// it: on Windows full, and with the long names of short ones ("BERI~QEQ.KEL"); a file that
// does not exist yet gets its folder's long form; dots and blanks at the end of the last part,
// which Windows would drop, are kept, so that such a name is refused. Elsewhere the path as given.
std::u16string SystemPath(std::u16string_view path);

// The longest path, in UTF-16 characters, under which the program can create a file:
// 259 on Windows; elsewhere the file system sets its own limits.
std::size_t LongestCreatedPath();

// The last part of `path`: the file's name in its folder.
std::u16string_view NameOf(std::u16string_view path);

// A name against the longest one a folder takes, in the file system's units: bytes of UTF-8
// and the folder's own limit on POSIX, characters and 255 on Windows.
struct NameLength {
  std::size_t length = 0;
  std::size_t longest = 0;
  std::u16string_view unit;
  bool Fits() const { return length <= longest; }
};

// `name` as a name in the folder of `path`.
NameLength NameLengthIn(std::u16string_view path, std::u16string_view name);

}  // namespace kelvaris
