// Start-up to the first drawn main menu, read through the pseudo-terminal
// harness of the end-to-end tests.
#include <chrono>

#include "bench.h"
#include "e2e/harness.h"

namespace bench {

double startup_seconds(const std::string& program_dir) {
    e2e::PtyOptions options;
    options.cwd = program_dir;
    const auto start = std::chrono::steady_clock::now();
    e2e::PtyTerm t({program_dir + "/quillok"}, options);
    if (!t.wait_text_at(2, 3, "Encrypt", 10000)) die("the main menu did not appear:\n" + t.dump());
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

} // namespace bench
