// The command line's progress line on standard error: percentage, a bar,
// the rate and the time left (for a set of files also the bytes done of
// all), redrawn a few times a second in place and cleared at the end. It
// only writes to standard error.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace cli {

// Whether a run shows the line: asked for, or standard error a terminal
// and the input a file of more than kAutoProgressBytes (or files of more
// than that together).
inline constexpr std::uint64_t kAutoProgressBytes = 4u << 20;
bool progress_wanted(bool asked, const struct stat& input);
bool progress_wanted(bool asked, std::uint64_t file_bytes);

class ProgressLine {
  public:
    static constexpr unsigned kMaxWidth = 200; // columns used at most
    // A new line for `label` (cut to fit), over `total` bytes (0: a length
    // not known, which shows bytes and rate only). Nothing shows unless on.
    // With `sizes` the line also says the bytes done of the total. The
    // label is read at each drawing: its owner may change it meanwhile.
    void start(bool on, const char* label, std::uint64_t total, bool sizes = false);
    // Drawn a few times a second, or at once when `at_once`.
    void update(std::uint64_t done, bool at_once = false);
    // Removes the line, if one was drawn.
    void clear();

  private:
    void draw(std::uint64_t done, double elapsed);

    bool on_ = false;
    const char* label_ = "";
    std::uint64_t total_ = 0;
    bool sizes_ = false;
    double start_ = 0;   // seconds, monotonic
    double drawn_ = 0;   // when the line was last drawn
    unsigned width_ = 0; // the terminal's columns
    unsigned shown_ = 0; // characters on the line now
    char line_[kMaxWidth + 8] = {};
};

} // namespace cli
