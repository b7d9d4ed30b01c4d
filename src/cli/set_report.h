// What the runs over many files (-i, -t with -r) tell of a set beside each
// file's own line: the names a walk passed over, the directories it could
// not read, and the one summary line at the end. Standard error only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "cli/options.h"
#include "engine/file_set.h"

namespace cli {

// What a set has come to, for its summary and its exit status.
struct Tally {
    std::size_t done = 0, skipped = 0, failed = 0, not_begun = 0;
    std::size_t stopped = 0; // by a termination signal, left as they were
    int status = 0;          // the largest of the failures' statuses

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

// The order of the lines of a set: the line of a second name of a file
// ("skipped: the same file as a") waits for the line of its first name,
// which a job may still be working on when the second is passed over.
class EndOrder {
  public:
    explicit EndOrder(std::size_t files) : ended_(files, false) {}
    // Whether `end` (a skip) waits for its first name; it is kept then.
    bool wait(const file_set::FileEnd& end);
    // The file at `index` has told its line: the skips that waited for
    // it, to be told now, in the order they came.
    std::vector<file_set::FileEnd> after(std::size_t index);
    // The files whose end has come, told or waiting.
    std::size_t ended() const { return ended_count_; }

  private:
    std::vector<bool> ended_;
    std::vector<file_set::FileEnd> waiting_;
    std::size_t ended_count_ = 0;
};

// The summary of a set that a termination signal ends, kept ready for the
// signal's restore hook, which writes it whatever -q says: the files done
// by then, failed, stopped and left as they were, and not begun.
class InterruptedLine {
  public:
    // The line as the set stands: `ended` of the `files` given to the
    // runner have ended, the rest are not begun.
    void update(const Options& o, std::size_t files, const Tally& t, std::size_t ended);
    // Writes the last line made (async-signal-safe: one write).
    static void say(bool leave_screen);
};

// "file" or "files".
inline const char* files_word(std::size_t n) {
    return n == 1 ? "file" : "files";
}

} // namespace cli
