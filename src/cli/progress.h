// The command line's progress line on standard error: percentage, a bar,
// the rate and the time left, redrawn a few times a second in place and
// cleared at the end. It only writes to standard error.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace cli {

// Whether a run shows the line: asked for, or standard error a terminal
// and the input a file of more than kAutoProgressBytes.
inline constexpr std::uint64_t kAutoProgressBytes = 4u << 20;
bool progress_wanted(bool asked, const struct stat& input);

class ProgressLine {
  public:
    static constexpr unsigned kMaxWidth = 200; // columns used at most
    // A new line for `label` (cut to fit), over `total` bytes (0: a length
    // not known, which shows bytes and rate only). Nothing shows unless on.
    void start(bool on, const char* label, std::uint64_t total);
    void update(std::uint64_t done);
    // Removes the line, if one was drawn.
    void clear();

  private:
    void draw(std::uint64_t done, double elapsed);

    bool on_ = false;
    const char* label_ = "";
    std::uint64_t total_ = 0;
    double start_ = 0;   // seconds, monotonic
    double drawn_ = 0;   // when the line was last drawn
    unsigned width_ = 0; // the terminal's columns
    unsigned shown_ = 0; // characters on the line now
    char line_[kMaxWidth + 8];
};

} // namespace cli
