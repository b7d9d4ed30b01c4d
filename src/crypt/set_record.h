// What stays of a marked set that a termination signal ends (Ctrl-C, the
// notice's Q, SIGTERM): once the terminal is handed back, a line on
// standard error for each of its files, done, failed, skipped or not begun,
// in the command line's words, and the summary; then the process exits
// with the largest fatal error number among the failures, or ends by the
// signal when none failed. Prepared as the files end, written by signal-safe
// means only; it shows nothing on the screen.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/file_set.h"

class SetRecord {
  public:
    // The files that the set's run is given, by the index of its ends.
    SetRecord(std::span<const file_set::Entry> files, bool encrypt);
    ~SetRecord() { disarm(); }
    SetRecord(const SetRecord&) = delete;
    SetRecord& operator=(const SetRecord&) = delete;

    // What the walk passed over and the directories it could not read.
    void walked(const file_set::Found& found);
    // One file's end, as the run reports it.
    void ended(const file_set::FileEnd& end);

    // From arm to disarm (or the object's end), a termination signal that
    // ends the process writes the record first (core::set_termination_record).
    // One record is armed at a time.
    void arm();
    void disarm();

    // The record as it stands: the walk's lines, a line (or two, with what
    // a kept temporary file holds) for each file in the set's order, "not
    // begun" for those that have not ended, and the summary.
    std::string text() const;
    // The fatal error number that the process exits with: the largest of
    // the failures', 0 when none failed.
    int status() const { return status_; }
    // text() on fd by write(2) alone, for a signal's end.
    void write_to(int fd) const noexcept;

  private:
    void summarise();

    bool encrypt_;
    std::vector<std::string> names_;   // the files' names, by index
    std::vector<std::string> walk_;    // the walk's lines, each ending in '\n'
    std::vector<std::string> lines_;   // by index: the file's lines, "not begun" until it ends
    std::vector<std::string> notices_; // each temporary directory's notice, once
    std::string summary_;
    std::size_t done_ = 0, skipped_ = 0, failed_ = 0, stopped_ = 0, ended_ = 0;
    int status_ = 0;
};
