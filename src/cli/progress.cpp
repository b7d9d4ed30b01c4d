// The progress line. The line is built in the object's own buffer: nothing
// is allocated while the data moves.
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace cli {

namespace {

// Calls to start fix the label, total and width, update draws about five times a second at most
// unless told at_once, and clear blanks the row. Each drawing begins with a carriage return and
// overwrites the last one, so shown_, the length now on the row, ties draw, clear and the next
// start together. The clock is monotonic, so setting the system's time does not disturb the rate
// or the time left.
constexpr double kRedrawSeconds = 0.2;
constexpr unsigned kDefaultWidth = 80;
constexpr unsigned kMaxLabel = 32;

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void put(const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDERR_FILENO, s, n);
        if (w <= 0) return; // a progress line that cannot be shown is not an error
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

// "1:05" or "1:02:03".
void clock_text(char* buf, std::size_t size, double seconds) {
    // Rounded to the nearest second before the form is chosen, so 3599.6 becomes 3600 and prints
    // as 1:00:00, not 59:60.
    const auto s = static_cast<unsigned long>(seconds + 0.5);
    if (s >= 3600)
        std::snprintf(buf, size, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, size, "%lu:%02lu", s / 60, s % 60);
}

} // namespace

bool progress_wanted(bool asked, const struct stat& input) {
    // Anything but a regular file counts as 0 bytes, so a pipe or device gets the line only when
    // asked for.
    return progress_wanted(asked,
                           S_ISREG(input.st_mode) ? static_cast<std::uint64_t>(input.st_size) : 0);
}

bool progress_wanted(bool asked, std::uint64_t file_bytes) {
    return asked || (isatty(STDERR_FILENO) != 0 && file_bytes > kAutoProgressBytes);
}

void ProgressLine::start(bool on, const char* label, std::uint64_t total, bool sizes) {
    // Must come before the fields change: shown_ still holds the length of the earlier line.
    clear();
    on_ = on;
    label_ = label;
    total_ = total;
    sizes_ = sizes;
    // With drawn_ equal to start_, an ordinary update draws nothing in the first 0.2 seconds, so a
    // very short run shows no line.
    start_ = drawn_ = now();
    winsize ws{};
    width_ =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : kDefaultWidth;
    if (width_ > ProgressLine::kMaxWidth) width_ = ProgressLine::kMaxWidth;
}

void ProgressLine::update(std::uint64_t done, bool at_once) {
    if (!on_) return;
    const double t = now();
    if (!at_once && t - drawn_ < kRedrawSeconds) return;
    drawn_ = t;
    draw(done, t - start_);
}

void ProgressLine::draw(std::uint64_t done, double elapsed) {
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    char tail[112];
    if (total_ > 0) {
        // Capped because done may pass the total; total_ - shown is unsigned and would wrap to a
        // huge time left.
        const std::uint64_t shown = done < total_ ? done : total_;
        char left[24] = "";
        if (rate > 0) clock_text(left, sizeof left, static_cast<double>(total_ - shown) / rate);
        char of[48] = "";
        if (sizes_)
            std::snprintf(of, sizeof of, " %.1f/%.1f MB", static_cast<double>(shown) / 1e6,
                          static_cast<double>(total_) / 1e6);
        std::snprintf(tail, sizeof tail, "]%s %5.1f MB/s %s left", of, rate / 1e6, left);
    } else {
        std::snprintf(tail, sizeof tail, "%.1f MB %5.1f MB/s", static_cast<double>(done) / 1e6,
                      rate / 1e6);
    }
    // n stays within the line whatever snprintf would have written.
    constexpr int kLast = static_cast<int>(sizeof line_) - 1;
    int n = std::min(
        kLast, std::snprintf(line_, sizeof line_, "\r%.*s ", static_cast<int>(kMaxLabel), label_));
    if (total_ > 0) {
        const double part =
            done < total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
        n = std::min(kLast, n + std::snprintf(line_ + n, sizeof line_ - static_cast<std::size_t>(n),
                                              "%3d%% [", static_cast<int>(part * 100)));
        // The bar takes what the terminal has left; one column stays free
        // so that the line never wraps.
        const int room =
            static_cast<int>(width_) - (n - 1) - static_cast<int>(std::strlen(tail)) - 1;
        // For the label "data" at 50% on 80 columns, 11 are used before the bar and a tail such as
        // "]  10.0 MB/s 0:10 left" takes 22, so the bar gets 46 and 23 of them are '#'. On a
        // narrow terminal the bar vanishes.
        const int bar = room > 0 ? room : 0;
        const int full = static_cast<int>(part * bar);
        for (int i = 0; i < bar && n < kLast; ++i)
            line_[n++] = i < full ? '#' : '.';
    }
    n = std::min(kLast, n + std::snprintf(line_ + n, sizeof line_ - static_cast<std::size_t>(n),
                                          "%s", tail));
    // Blanks over what is left of a longer line drawn before.
    const unsigned len = static_cast<unsigned>(n - 1);
    for (unsigned i = len; i < shown_ && n < static_cast<int>(sizeof line_) - 1; ++i)
        line_[n++] = ' ';
    put(line_, static_cast<std::size_t>(n));
    shown_ = len;
}

void ProgressLine::clear() {
    if (shown_ == 0) return;
    // Room for the longest line and two carriage returns; the second one leaves the cursor at the
    // row's start for the next message.
    char blanks[sizeof line_ + 2];
    blanks[0] = '\r';
    std::memset(blanks + 1, ' ', shown_);
    blanks[shown_ + 1] = '\r';
    put(blanks, shown_ + 2);
    shown_ = 0;
}

} // namespace cli
