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

// The bytes of `s` that fit `room` columns, cut where a character
// begins (a byte count is at least the columns it takes).
std::size_t fit(const char* s, std::size_t room) {
    std::size_t n = std::strlen(s);
    if (n <= room) return n;
    n = room;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

void ProgressLine::draw(std::uint64_t done, double elapsed) {
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    // The parts of the line beside the label and the bar, in the order in
    // which a narrow terminal drops them: the rate first, then the bytes
    // of all, then the time left. The line is never wider than the
    // terminal less one column, so that it never wraps: below that the
    // label is cut, and the percentage is the last thing to go.
    char main[24] = "", sizes[48] = "", speed[24] = "", left[32] = "";
    const bool known = total_ > 0;
    const std::uint64_t shown = known && done > total_ ? total_ : done;
    const double part = known ? static_cast<double>(shown) / static_cast<double>(total_) : 0;
    std::snprintf(speed, sizeof speed, " %5.1f MB/s", rate / 1e6);
    if (known) {
        std::snprintf(main, sizeof main, " %3d%%", static_cast<int>(part * 100));
        if (sizes_)
            std::snprintf(sizes, sizeof sizes, " %.1f/%.1f MB", static_cast<double>(shown) / 1e6,
                          static_cast<double>(total_) / 1e6);
        if (rate > 0) {
            char clock[24];
            clock_text(clock, sizeof clock, static_cast<double>(total_ - shown) / rate);
            std::snprintf(left, sizeof left, " %s left", clock);
        }
    } else {
        std::snprintf(main, sizeof main, " %.1f MB", static_cast<double>(done) / 1e6);
    }
    const std::size_t room = width_ > 1 ? width_ - 1 : 0;
    const std::size_t label = std::min<std::size_t>(std::strlen(label_), kMaxLabel);
    constexpr std::size_t kMinBar = 10; // "[" and "]" around, and a space before
    const auto width_of = [&](bool bar, bool with_speed, bool with_sizes, bool with_left) {
        return label + std::strlen(main) + (bar ? kMinBar + 3 : 0) +
               (with_speed ? std::strlen(speed) : 0) + (with_sizes ? std::strlen(sizes) : 0) +
               (with_left ? std::strlen(left) : 0);
    };
    bool bar = known, with_speed = true, with_sizes = true, with_left = true;
    // Dropped one by one until the whole label fits; the bar goes before
    // the figures, which say more in fewer columns.
    if (width_of(bar, with_speed, with_sizes, with_left) > room) bar = false;
    if (width_of(bar, with_speed, with_sizes, with_left) > room) with_speed = false;
    if (width_of(bar, with_speed, with_sizes, with_left) > room) with_sizes = false;
    if (width_of(bar, with_speed, with_sizes, with_left) > room) with_left = false;
    const char* tail_parts[] = {with_sizes ? sizes : "", with_speed ? speed : "",
                                with_left ? left : ""};

    std::size_t n = 0;
    line_[n++] = '\r';
    const auto append = [&](const char* text, std::size_t len) {
        len = std::min(len, room - std::min(room, n - 1));
        std::memcpy(line_ + n, text, len);
        n += len;
    };
    const std::size_t figures = width_of(bar, with_speed, with_sizes, with_left) - label;
    append(label_, fit(label_, std::min(label, room > figures ? room - figures : 0)));
    append(main, std::strlen(main));
    if (bar) {
        // The bar takes what the terminal has left.
        const std::size_t cells = room - (width_of(false, with_speed, with_sizes, with_left) + 3);
        const auto full = static_cast<std::size_t>(part * static_cast<double>(cells));
        append(" [", 2);
        for (std::size_t i = 0; i < cells && n < sizeof line_ - 2; ++i)
            line_[n++] = i < full ? '#' : '.';
        append("]", 1);
    }
    for (const char* t : tail_parts)
        append(t, std::strlen(t));
    // Blanks over what is left of a longer line drawn before.
    const auto len = static_cast<unsigned>(n - 1);
    for (unsigned i = len; i < shown_ && n < sizeof line_ - 1; ++i)
        line_[n++] = ' ';
    put(line_, n);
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
