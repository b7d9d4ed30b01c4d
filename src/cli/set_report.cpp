// The lines of a set beside each file's own.
#include "cli/set_report.h"

#include <cstdio>

#include "cli/cli.h"
#include "cli/failure.h"
#include "core/path.h"
#include "core/quote.h"

namespace cli {

// Turns the result of a directory walk into messages and counts, which say_summary later prints as
// one closing line. Quiet hides the skipped files but still counts them, while walk errors are
// reported regardless and their status goes into the tally.
void tell_walk(bool quiet, const file_set::Found& found, Tally& tally) {
    static char line[4 * kPathSize + 64]; // a path quoted, and the reason
    for (const file_set::Skip& s : found.skipped) {
        ++tally.skipped;
        if (quiet) continue;
        std::snprintf(line, sizeof line, "%s: skipped: %s", core::quoted(s.path.c_str()).c_str(),
                      s.reason);
        say(line);
    }
    for (const file_set::WalkError& e : found.errors)
        tally.fail(report({.status = kExitInput, .path = e.path.c_str(), .error = e.error}));
}

void say_summary(const char* done, const Tally& t) {
    char line[200];
    const int n =
        std::snprintf(line, sizeof line, "%s, %zu skipped, %zu failed", done, t.skipped, t.failed);
    // snprintf returns the length it wanted, so an n of 200 or more means the line is already cut;
    // appending there would start beyond the buffer and make the remaining size wrap.
    if (t.not_begun > 0 && n > 0 && static_cast<std::size_t>(n) < sizeof line)
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %zu not begun",
                      t.not_begun);
    say(line);
}

} // namespace cli
