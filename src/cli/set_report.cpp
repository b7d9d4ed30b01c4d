// The lines of a set beside each file's own.
#include "cli/set_report.h"

#include <unistd.h>

#include <cstdio>

#include <atomic>

#include "cli/cli.h"
#include "cli/failure.h"
#include "core/path.h"
#include "core/quote.h"

namespace cli {

// Quiet drops only the lines for skipped names; they are still counted for the summary. Directory
// errors are told regardless, and the failed count they raise makes run_set begin no file unless
// keep_going is set.
void tell_walk(bool quiet, const file_set::Found& found, Tally& tally) {
    for (const file_set::Skip& s : found.skipped) {
        ++tally.skipped;
        if (quiet) continue;
        say((core::quoted(s.path.c_str()) + ": skipped: " + s.reason).c_str());
    }
    for (const file_set::WalkError& e : found.errors)
        tally.fail(report({.status = kExitInput, .path = e.path.c_str(), .error = e.error}));
}

void say_summary(const char* done, const Tally& t) {
    char line[200];
    const int n =
        std::snprintf(line, sizeof line, "%s, %zu skipped, %zu failed", done, t.skipped, t.failed);
    // snprintf returns the length the text needed, so n of 200 or more means the line was cut and
    // line + n would point past the buffer; the tail is then left out.
    if (t.not_begun > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %zu not begun",
                      t.not_begun);
    say(line);
}

// A waiting skip is counted here and not again when after() releases it. With b a second name of
// a: wait(b) makes the count 1, after(a) makes it 2 and returns b.
bool EndOrder::wait(const file_set::FileEnd& end) {
    if (end.same_as >= ended_.size() || ended_[end.same_as]) return false;
    ++ended_count_;
    waiting_.push_back(end);
    return true;
}

std::vector<file_set::FileEnd> EndOrder::after(std::size_t index) {
    if (index < ended_.size()) ended_[index] = true;
    ++ended_count_;
    std::vector<file_set::FileEnd> now;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->same_as == index) {
            now.push_back(std::move(*it));
            // Read through now.back(), since *it has been moved from.
            ended_[now.back().index] = true;
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return now;
}

namespace {

// The line that a signal's hook writes; made whole before it is used, so
// that a hook between two updates writes the one before or the one after.
char InterruptedText[2][200];
// -1 until the first update; then the index of the slot to write.
std::atomic<int> InterruptedShown{-1};

} // namespace

void InterruptedLine::update(const Options& o, std::size_t files, const Tally& t,
                             std::size_t ended) {
    // Fills the slot not on show: -1 or 1 gives 0, 0 gives 1.
    const int next = InterruptedShown.load() == 0 ? 1 : 0;
    // With 10 files, 4 ended and 1 of those not begun, this gives 1 + 6 = 7. The comparison keeps
    // the unsigned subtraction from wrapping.
    const std::size_t not_begun = t.not_begun + (files > ended ? files - ended : 0);
    char stopped[64] = "";
    if (t.stopped > 0)
        std::snprintf(stopped, sizeof stopped, ", %zu stopped and left as %s", t.stopped,
                      t.stopped == 1 ? "it was" : "they were");
    std::snprintf(InterruptedText[next], sizeof InterruptedText[next],
                  "quillok: interrupted: %zu %s %s, %zu skipped, %zu failed%s, %zu not begun\n",
                  t.done, files_word(t.done),
                  o.action == Action::Rekey                      ? "rekeyed"
                  : o.operation == transform::Operation::Encrypt ? "encrypted"
                                                                 : "decrypted",
                  t.skipped, t.failed, stopped, not_begun);
    // Must come after the text is complete, as a signal may arrive at any point.
    InterruptedShown.store(next);
}

void InterruptedLine::say(bool) {
    const int shown = InterruptedShown.load();
    if (shown < 0) return;
    const char* text = InterruptedText[shown];
    std::size_t n = 0;
    while (n < sizeof InterruptedText[shown] && text[n] != '\0')
        ++n;
    (void)!::write(STDERR_FILENO, text, n);
}

} // namespace cli
