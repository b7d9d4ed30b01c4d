// The messages of the command line, all on standard error.
#include "cli/report.h"

#include <cstdio>
#include <cstring>

namespace cli {

// Writes the program's prefixed messages and flushes them at once; report and usage_error also
// hand back the exit status, so a caller can print and return in one step.
int report(const Failure& f) {
    // With neither an error nor a reason set, the message still says "failed".
    const char* why = f.error != 0 ? std::strerror(f.error) : (f.reason ? f.reason : "failed");
    if (f.path != nullptr)
        std::fprintf(stderr, "quillok: %s: %s\n", f.path, why);
    else
        std::fprintf(stderr, "quillok: %s\n", why);
    if (f.more != nullptr) std::fprintf(stderr, "%s\n", f.more);
    std::fflush(stderr);
    return f.status;
}

void say(const char* text) {
    std::fprintf(stderr, "quillok: %s\n", text);
    std::fflush(stderr);
}

int usage_error(const char* text) {
    std::fprintf(stderr, "quillok: %s\nTry 'quillok --help' for more information.\n", text);
    std::fflush(stderr);
    return kExitUsage;
}

} // namespace cli
