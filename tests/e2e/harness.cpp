#include "e2e/harness.h"

#include "e2e/proc_state.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Time left as a poll timeout. Whole milliseconds only, so 0.9 ms left already counts as 0, which
// the loops take as the deadline passed.
int ms_until(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative: poll would take that as a wait without end.
    if (left <= 0) return 0;
    if (left > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(left);
}

// poll on no descriptors is a plain sleep. A signal can cut it short, which the callers' loops
// allow for by looking at the clock again.
void sleep_ms(int ms) {
    if (ms > 0) poll(nullptr, 0, ms);
}

// Cells of a UTF-8 text, one code point a cell.
int utf8_length(const std::string& text) {
    int len = 0;
    // Continuation bytes have the form 10xxxxxx and are not counted. For C3 A9 (one accented
    // letter) C3 & C0 is C0 and counts, A9 & C0 is 80 and does not: length 1.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++len;
    return len;
}

} // namespace

PtyTerm::PtyTerm(std::vector<std::string> argv, PtyOptions options)
    : term_(options.rows, options.cols), process_(argv, options) {}

// ---------------------------------------------------------------- the process

bool PtyTerm::finished() {
    // The order matters: the program is not reaped here until its output has ended, so true means
    // that both have happened.
    return process_.at_end() && process_.try_reap();
}

// Draining comes before the look at the process, so that a program blocked on a full pty can write
// the rest and reach its exit.
int PtyTerm::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // When the exit was first seen with the pty still open; empty until then.
    std::optional<Clock::time_point> reaped_at;
    for (;;) {
        // Bounded by the deadline too: a program may never stop writing.
        while (pump(0) && Clock::now() < deadline) {
        }
        if (process_.try_reap()) {
            if (process_.at_end()) return process_.status();
            // Something the program started may hold the pty open; its
            // own output is in by now.
            if (!reaped_at) reaped_at = Clock::now();
            // One second of grace from the first sight of the exit, then the status is returned
            // without an end of file.
            if (Clock::now() - *reaped_at > std::chrono::milliseconds(1000))
                return process_.status();
        }
        int left = ms_until(deadline);
        // Out of time. A program already reaped within its grace second still gives its real
        // status; only one not yet reaped is killed and reported as -1.
        if (left == 0) {
            if (process_.reaped()) return process_.status();
            process_.kill_and_reap();
            return -1;
        }
        // At end of output pump returns at once, so without this sleep the loop would spin until
        // the exit can be reaped.
        if (process_.at_end())
            sleep_ms(std::min(left, 5));
        else
            pump(std::min(left, 20));
    }
}

// ---------------------------------------------------------------- output

bool PtyTerm::take_output() {
    char buf[4096];
    const std::size_t n = process_.read(buf, sizeof buf);
    if (n > 0) {
        // The same bytes go to both: output_ keeps the history that sync searches, term_ keeps
        // only their effect on the screen.
        output_.append(buf, n);
        term_.write(buf, n);
    } else if (process_.at_end()) {
        term_.finish();
    }
    return n > 0;
}

// False means either that nothing came or that the output has ended; callers that need the
// difference ask at_end.
bool PtyTerm::pump(int timeout_ms) {
    if (process_.at_end()) return false;
    // A timeout, or EINTR: the caller's loop goes on.
    if (!process_.wait_readable(timeout_ms)) return false;
    // One call takes at most 64 reads of 4096 bytes, 262144 bytes in all. The replies go out after
    // each read, so a program that asks the terminal something and waits for the answer gets it
    // within the same pump.
    bool got = false;
    // Bounded, so a program that never stops writing cannot hold a wait past
    // its deadline.
    for (int chunks = 0; chunks < 64 && take_output(); ++chunks) {
        got = true;
        flush_replies();
    }
    return got;
}

// Carries both the terminal's answers to queries and the keys that key() pressed. The result of
// send is dropped: a program that is gone shows in the waits instead.
void PtyTerm::flush_replies() {
    const std::string out = term_.take_replies();
    if (!out.empty()) send(out);
}

// pred is tested at least once, even with a timeout of 0, and again after each slice of output. It
// sees the state after a whole drain, so a screen drawn and replaced within one drain can go
// unnoticed.
bool PtyTerm::wait_for(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Bounded by the deadline too: a program may never stop writing.
        while (pump(0) && Clock::now() < deadline) {
        }
        // Before the test for the end, so that the last screen of a program that has exited still
        // counts.
        if (pred()) return true;
        if (finished()) return false;
        int left = ms_until(deadline);
        if (left == 0) return false;
        if (process_.at_end())
            sleep_ms(std::min(left, 5));
        else
            pump(std::min(left, 50));
    }
}

bool PtyTerm::wait_text(const std::string& text, int timeout_ms) {
    return wait_for([&] { return has_text(text); }, timeout_ms);
}

bool PtyTerm::wait_text_at(int row, int col, const std::string& text, int timeout_ms) {
    // The span is measured in cells, not bytes, as text_at and the column limit are.
    const int len = utf8_length(text);
    return wait_for(
        [&] {
            // The range is tested before the cells are read. On 80 columns a text of 5 cells fits
            // at column 75 (75 + 5 = 80), one of 6 does not, and then the wait runs to its
            // deadline or the program's end.
            return term_.in_range(row, col) && col + len <= cols() &&
                   text_at(row, col, len) == text;
        },
        timeout_ms);
}

// Holds at once when the text has not been drawn yet, so it tells something only after a wait that
// has seen the text.
bool PtyTerm::wait_no_text(const std::string& text, int timeout_ms) {
    return wait_for([&] { return !has_text(text); }, timeout_ms);
}

char PtyTerm::state() const {
    return proc_state(watched_pid());
}

// pred may run twice in one pass and many times in all, so it should only look. Tested first, it
// also spares the read of /proc while the screen is not there yet. If the last pump brings
// something, the pass is dropped and the loop starts over.
bool PtyTerm::wait_settled(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        while (pump(0) && Clock::now() < deadline) {
        }
        // Asleep first, then nothing new: what it wrote before it slept is
        // read, so the screen is the one it waits on.
        if (pred() && state() == 'S' && !pump(0) && pred()) return true;
        if (finished()) return false;
        const int left = ms_until(deadline);
        if (left == 0) return false;
        // The program falls asleep without a word: look again soon.
        if (process_.at_end())
            sleep_ms(std::min(left, 5));
        else
            pump(std::min(left, 5));
    }
}

bool PtyTerm::sync(int timeout_ms) {
    // Taken before the send, because send itself may read output while it waits for room; only
    // what is logged from here on is searched.
    const std::size_t mark = output_.size();
    // 0x0c is the byte of Ctrl-L. With the program gone there is nothing to wait for.
    if (!send("\x0c")) return false;
    // The terminal's clear: "\e[H\e[2J" in xterm, "\e[H\e[J" in the others.
    return wait_settled(
        [&] {
            const std::size_t at = output_.find("\x1b[H\x1b[", mark);
            return at != std::string::npos &&
                   (output_.compare(at + 6, 2, "2J") == 0 || output_.compare(at + 6, 1, "J") == 0);
        },
        timeout_ms);
}

// ---------------------------------------------------------------- input

bool PtyTerm::send(std::string_view bytes) {
    // A limit of its own, whatever timeout the caller was given, since pump also comes through
    // here to send replies.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDefaultTimeoutMs);
    while (!bytes.empty()) {
        const long n = process_.write(bytes.data(), bytes.size());
        if (n > 0) {
            // A write may take only part: of 5 bytes with 3 taken, the last 2 go round again.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // Zero means no room yet and is tried again until the deadline; a negative result falls
        // through to the failure below.
        if (n == 0 && ms_until(deadline) > 0) {
            // The program is not reading; take its output meanwhile, so
            // that neither side waits for the other. (Not its replies: they
            // would be sent from within this send.)
            if (!process_.wait_writable(20) && !process_.at_end() && process_.wait_readable(0))
                take_output();
            // Replies that this output caused stay in the terminal until the next flush_replies.
            continue;
        }
        return false; // gone (EIO) or stuck past the deadline
    }
    return true;
}

void PtyTerm::key(Key k, int times) {
    for (int i = 0; i < times; ++i) {
        const pid_t pid = k == Key::Esc ? key_reader() : -1;
        const long sleeps = k == Key::Esc ? proc_sleeps(pid) : -1;
        term_.press(k);
        flush_replies();
        if (k == Key::Esc) wait_escape_taken(pid, sleeps);
    }
}

// The process that reads the keys: the watched one, or the program, or
// the one process below it where it only starts that one (strace, a shell
// that waits for one command).
pid_t PtyTerm::key_reader() const {
    if (watched_ > 0) return watched_;
    pid_t reader = process_.pid();
    for (int depth = 0; depth < 4; ++depth) {
        const pid_t child = proc_only_child(reader);
        if (child <= 0) break;
        reader = child;
    }
    return reader;
}

// After an ESC the program waits its escape delay for the rest of a
// sequence; a key that comes within it would make the two one Alt key. The
// next key goes once that wait is over, seen in /proc: the program blocked
// in its timed wait and then out of it, or back in a wait without a timeout
// after at least two sleeps (the escape wait and the wait for the next
// key), or ended. Where its system calls cannot be read (a non-dumpable
// program, the test not root) the two sleeps since the ESC are the sign.
// A program blocked in a plain read or in wait4 (a shell below its
// pipeline) has no escape delay to wait for: its bytes are only bytes.
void PtyTerm::wait_escape_taken(pid_t pid, long sleeps_before) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(2 * kDefaultTimeoutMs);
    const bool calls_visible = proc_calls_visible(pid);
    long escape_wait_at = -1; // the sleeps when it was seen in its timed wait
    for (;;) {
        while (pump(0) && Clock::now() < deadline) {
        }
        if (finished() || sleeps_before < 0) return;
        const char state = proc_state(pid);
        const long sleeps = proc_sleeps(pid);
        if (state == 0 || state == 'Z' || state == 't' || state == 'T' || sleeps < 0) return;
        const bool slept_twice = sleeps >= sleeps_before + 2;
        if (!calls_visible) {
            if (slept_twice) return;
        } else if (const auto call = state == 'S' ? proc_blocked_call(pid) : std::nullopt) {
            // Sampled once more after the call, so that the call and the
            // count belong to the same sleep.
            const bool same = proc_sleeps(pid) == sleeps && proc_state(pid) == 'S';
            if (same && is_timed_poll(*call) && sleeps > sleeps_before) {
                if (escape_wait_at < 0) escape_wait_at = sleeps;
            } else if (same && is_untimed_poll(*call)) {
                if (slept_twice) return;
            } else if (same && is_plain_wait(*call)) {
                return; // asleep in a read or a wait4: no escape delay
            }
        }
        if (escape_wait_at >= 0 && sleeps > escape_wait_at) return;
        if (ms_until(deadline) == 0) return;
        pump(1);
    }
}

// The opposite of key(Key::Esc): no pause, so the program can read both bytes as one sequence.
void PtyTerm::send_alt(char c) {
    char seq[2] = {'\x1b', c};
    // The length is given because seq has no terminating null.
    send(std::string_view(seq, 2));
}

bool PtyTerm::send_mouse(int code, int row, int col, bool release, int min_mode, const char* what) {
    // The mode is the one set by the output read so far, so wait for the program's screen before
    // the first mouse event.
    if (mouse_mode() < min_mode) {
        ADD_FAILURE() << what << " at (" << row << ", " << col
                      << ") not sent: the program has mouse reporting at mode " << mouse_mode()
                      << ", a terminal would not report it\n"
                      << dump();
        return false;
    }
    return send(mouse_report(code, row, col, release));
}

bool PtyTerm::mouse_press(int row, int col, int button) {
    return send_mouse(button, row, col, false, kMouseClickMode, "mouse press");
}

bool PtyTerm::mouse_drag(int row, int col, int button) {
    // 32 is the motion bit of the mouse encoding: a drag with the left button is 32, with the
    // middle one 33.
    return send_mouse(button + 32, row, col, false, kMouseDragMode, "mouse drag");
}

bool PtyTerm::mouse_release(int row, int col, int button) {
    // SGR reports mark a release by their last character, so the button keeps its number.
    return send_mouse(button, row, col, true, kMouseClickMode, "mouse release");
}

bool PtyTerm::click(int row, int col, int button) {
    // No release is sent when the press failed.
    return mouse_press(row, col, button) && mouse_release(row, col, button);
}

bool PtyTerm::drag(int row0, int col0, int row1, int col1, int button) {
    if (!mouse_press(row0, col0, button)) return false;
    int r = row0;
    int c = col0;
    // Each step moves row and column by at most one towards the target, diagonally while both
    // differ. From (2, 3) to (4, 8): (3, 4), (4, 5), (4, 6), (4, 7), (4, 8), five reports. With
    // equal ends there is only a press and a release.
    while (r != row1 || c != col1) {
        r += (row1 > r) - (row1 < r);
        c += (col1 > c) - (col1 < c);
        if (!mouse_drag(r, c, button)) return false;
    }
    return mouse_release(row1, col1, button);
}

void PtyTerm::resize(int rows, int cols) {
    // The terminal first, so the program's redraw lands on the new size.
    term_.resize(rows, cols);
    // Does not wait for the redraw; the caller waits for the new screen.
    if (!process_.set_size(rows, cols)) ADD_FAILURE() << "TIOCSWINSZ failed";
}

// ---------------------------------------------------------------- dumps

std::string PtyTerm::dump() const {
    return dump_region(0, 0, rows() - 1, cols() - 1);
}

// Const, so it neither reads output nor reaps: a program that has exited but has not been reaped
// yet is shown as running.
std::string PtyTerm::dump_region(int row0, int col0, int row1, int col1) const {
    std::ostringstream s;
    s << "terminal " << rows() << "x" << cols() << ", cursor (" << cursor_row() << ", "
      << cursor_col() << ") " << (cursor_visible() ? "shown" : "hidden") << ", "
      << (alt_screen() ? "alternate" : "normal") << " screen, mouse mode " << mouse_mode()
      << ", program "
      << (process_.reaped() ? "exited with status " + std::to_string(process_.status())
                            : std::string("running"))
      << "\n";
    return s.str() + term_.grids(row0, col0, row1, col1);
}

// ---------------------------------------------------------------- assertions

::testing::AssertionResult shows(PtyTerm& t, const std::string& text, int timeout_ms) {
    if (t.wait_text(text, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << text << "\" not on the screen within " << timeout_ms << " ms\n"
           << t.dump();
}

::testing::AssertionResult shows_at(PtyTerm& t, int row, int col, const std::string& text,
                                    int timeout_ms) {
    if (t.wait_text_at(row, col, text, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" not at (" << row << ", " << col
                                         << ") within " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult gone(PtyTerm& t, const std::string& text, int timeout_ms) {
    if (t.wait_no_text(text, timeout_ms)) return ::testing::AssertionSuccess();
    // Never empty here: the failed wait ended on a test that found the text, and nothing has been
    // read since.
    auto at = t.find_text(text);
    return ::testing::AssertionFailure() << "\"" << text << "\" still at (" << at->first << ", "
                                         << at->second << ") after " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult becomes(PtyTerm& t, const std::function<bool()>& pred,
                                   const std::string& what, int timeout_ms) {
    if (t.wait_for(pred, timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": not so within " << timeout_ms << " ms\n"
                                         << t.dump();
}

::testing::AssertionResult settles(PtyTerm& t, const std::function<bool()>& pred,
                                   const std::string& what, int timeout_ms) {
    if (t.wait_settled(pred, timeout_ms)) return ::testing::AssertionSuccess();
    // The state is read anew after the wait, so it may differ from the one that the wait last saw.
    // '-' stands for 0, a process that is gone.
    return ::testing::AssertionFailure()
           << what << ": not so with the program waiting for a key within " << timeout_ms
           << " ms (its state '" << (t.state() != 0 ? t.state() : '-') << "')\n"
           << t.dump();
}

::testing::AssertionResult settles_on(PtyTerm& t, const std::string& text, int timeout_ms) {
    return settles(
        t, [&] { return t.has_text(text); }, "\"" + text + "\" on the screen", timeout_ms);
}

::testing::AssertionResult settles_at(PtyTerm& t, int row, int col, const std::string& text,
                                      int timeout_ms) {
    // Counted once, outside the predicate, which runs on every pass.
    const int len = utf8_length(text);
    return settles(
        t,
        [&] {
            return row >= 0 && row < t.rows() && col >= 0 && col + len <= t.cols() &&
                   t.text_at(row, col, len) == text;
        },
        "\"" + text + "\" at (" + std::to_string(row) + ", " + std::to_string(col) + ")",
        timeout_ms);
}

::testing::AssertionResult settles_without(PtyTerm& t, const std::string& text, int timeout_ms) {
    // Also holds for a text that was never drawn, so first wait for it to appear.
    return settles(
        t, [&] { return !t.has_text(text); }, "\"" + text + "\" gone", timeout_ms);
}

::testing::AssertionResult synced(PtyTerm& t, int timeout_ms) {
    if (t.sync(timeout_ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "Ctrl-L not answered by a whole screen within " << timeout_ms << " ms\n"
           << t.dump();
}

::testing::AssertionResult cells_are(const PtyTerm& t, int row, int col, const std::string& text,
                                     std::uint8_t attr) {
    // Does not wait: it judges the screen as last read, so it belongs after a wait that settled.
    const int len = utf8_length(text);
    bool fits = row >= 0 && row < t.rows() && col >= 0 && col + len <= t.cols();
    // fits comes first, so cells outside the screen are not read.
    if (fits && t.text_at(row, col, len) == text && t.attrs_are(row, col, len, attr))
        return ::testing::AssertionSuccess();
    char want[8];
    std::snprintf(want, sizeof want, "%02X", attr);
    auto failure = ::testing::AssertionFailure()
                   << "at (" << row << ", " << col << ") expected \"" << text << "\" in " << want;
    if (!fits) return failure << ", which does not fit on the screen\n" << t.dump();
    std::string found = t.text_at(row, col, len);
    // The characters match, so the attributes are what differs.
    if (found == text)
        failure << ", the characters are right, the attributes are not";
    else
        failure << ", found \"" << found << "\"";
    // The row with its neighbours. At row 0 this asks for row -1, which the clipping of the region
    // takes care of.
    return failure << "\n" << t.dump_region(row - 1, 0, row + 1, t.cols() - 1);
}

::testing::AssertionResult attrs_are(const PtyTerm& t, int row, int col, int len,
                                     std::uint8_t attr) {
    // No wait here either, and the span is handed to the terminal without a range test.
    if (t.attrs_are(row, col, len, attr)) return ::testing::AssertionSuccess();
    char want[8];
    std::snprintf(want, sizeof want, "%02X", attr);
    return ::testing::AssertionFailure()
           << len << " cells at (" << row << ", " << col << ") are not all " << want << "\n"
           << t.dump_region(row - 1, 0, row + 1, t.cols() - 1);
}

::testing::AssertionResult exits_with(PtyTerm& t, int status, int timeout_ms) {
    int got = t.wait_exit(timeout_ms);
    if (got == status) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    // Only a timeout gives a negative result; a death by signal is 128 or more, such as 137 for
    // SIGKILL (128 + 9).
    if (got < 0)
        failure << "still running after " << timeout_ms << " ms (killed)";
    else
        failure << "exit status " << got << ", expected " << status;
    return failure << "\n" << t.dump() << "stderr: " << t.stderr_text();
}

::testing::AssertionResult terminal_restored(const PtyTerm& t) {
    // Judges the modes left by the output read so far, so call it after exits_with, whose wait
    // also reads the sequences written on the way out.
    if (!t.alt_screen() && t.cursor_visible() && t.mouse_mode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "terminal not restored\n" << t.dump();
}

} // namespace e2e
