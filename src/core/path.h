// The size of every path buffer of the program: the host's longest path.
// A path that does not fit is an error where it is built, never cut.
#pragma once

#include <climits>
#include <cstddef>

inline constexpr std::size_t kPathSize = PATH_MAX;

// The longest text core::quoted makes of a path, with its end: five
// characters a byte, for printable bytes and control bytes in turn
// ('a'$'\x01''a'$'\x01'...).
inline constexpr std::size_t kQuotedPathSize = 5 * kPathSize;

// The size of every note buffer of the program, which holds the longest
// note: the fatal error's line of a path ("quillok: PATH: reason") over the
// line that says what a kept temporary file holds, which names the file and
// the temporary one and gives the cp command that puts one over the other.
// That is five quoted paths, with the words and the reason around them.
inline constexpr std::size_t kNoteSize = 5 * kQuotedPathSize + 1024;
