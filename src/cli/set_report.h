// What the runs over many files (-i, -t with -r) tell of a set beside each
// file's own line: the names a walk passed over, the directories it could
// not read, and the one summary line at the end. Standard error only.
#pragma once

#include <algorithm>
#include <cstddef>

#include "engine/file_set.h"

namespace cli {

// What a set has come to, for its summary and its exit status.
struct Tally {
    std::size_t done = 0, skipped = 0, failed = 0, not_begun = 0;
    int status = 0; // the largest of the failures' statuses

    void fail(int s) {
        ++failed;
        status = std::max(status, s);
    }
};

// A line for each name passed over (none when quiet), and a failure (an
// input error) for each directory that could not be read.
void tell_walk(bool quiet, const file_set::Found& found, Tally& tally);

// "quillok: <done>, 3 skipped, 1 failed", with ", 2 not begun" where some
// were not; `done` says what was done to how many ("197 files encrypted").
void say_summary(const char* done, const Tally& tally);

// "file" or "files".
inline const char* files_word(std::size_t n) {
    return n == 1 ? "file" : "files";
}

} // namespace cli
