// The size of every path buffer of the program: the host's longest path.
// A path that does not fit is an error where it is built, never cut.
#pragma once

#include <climits>
#include <cstddef>

inline constexpr std::size_t kPathSize = PATH_MAX;
