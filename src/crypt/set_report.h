// What a set of marked files came to, for the one pop-up at its end: how
// many were done, and for each file that was not, its name and why in the
// words of the fatal errors' lines on standard error, with what a kept
// temporary file holds and how to put it in place. Nothing of it goes to
// standard error: the screen is the program's while it runs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "engine/file_set.h"

// Why a file of the set failed, in those words: the system's reason or the
// program's own, the temporary file named where it is what failed. `name`
// is the file's name in the set.
std::string set_failure_reason(const file_set::FileEnd& end, const std::string& name);

class SetReport {
  public:
    // The files that the set's run is given, by the index of its ends.
    explicit SetReport(std::span<const file_set::Entry> files) : files_(files) {}

    // What the walk passed over (links, FIFOs, devices, other file
    // systems) and the directories it could not read.
    void walked(const file_set::Found& found);
    // One file's end, as the run reports it.
    void ended(const file_set::FileEnd& end);

    // The pop-up's text: "3 files encrypted, 1 failed, 2 skipped.", then
    // a line a file that failed and one a file skipped, each list sorted
    // by name, each line within the screen's width less the frame. Marks
    // that stood for no file at all say so.
    std::string text(bool encrypt) const;
    // The pop-up in the text window's look with a shadow, scrolling when
    // the text is longer than the screen; Enter or Esc closes it, and a
    // click outside does not, so that no stray click takes the report away.
    void show(bool encrypt) const;

    std::size_t done() const { return done_; }
    std::size_t failed() const { return failed_; }
    std::size_t skipped() const { return skipped_; }

  private:
    // A name's lines, kept with the name so that each list is sorted by it.
    struct Item {
        std::string path;
        std::vector<std::string> lines;
    };
    void add(std::vector<Item>& to, const std::string& path, const char* why,
             const std::string& note = {});

    std::span<const file_set::Entry> files_;
    std::size_t done_ = 0, failed_ = 0, skipped_ = 0;
    std::vector<Item> failures_, skips_; // lines as the pop-up shows them
    std::vector<std::string> notices_;   // each temporary directory's notice, once
};
