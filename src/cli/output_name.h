// What the name OUTPUT leads to, found as the kernel's open follows it:
// link by link, each read and judged before the next, so that a
// descriptor's name (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a process
// substitution) is known as a descriptor and not taken for the file or
// pipe behind it, and so that a link, named pipe, device or file that the
// kernel's protected_symlinks, protected_fifos and protected_regular would
// refuse in a sticky shared directory is refused here too. Opens nothing
// for writing.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "cli/failure.h"

namespace cli {

struct OutputTarget {
    enum class What { NewName, Descriptor, Existing };
    What what = What::NewName;
    int descriptor = -1; // Descriptor: its number
    struct stat st {};   // Existing: lstat of the target
};

// Follows `path` to its end. `target` (of `size` bytes) gets the last
// name on the way, which is no link: the new name, or the existing file.
// Refuses a dangling link, a loop and a protected name.
Failure resolve_output(const char* path, char* target, std::size_t size, OutputTarget& t);

// The directory part of path ("." for a bare name, "/" for the root);
// false when it does not fit in `size` bytes.
bool directory_of(const char* path, char* dir, std::size_t size);

} // namespace cli
