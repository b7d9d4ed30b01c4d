// fatal_error and its table. The message table is the one place that
// holds the texts; the shutdown hook shows them.
#include "core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/path.h"
#include "core/quote.h"

namespace {

struct FatalMessage {
    std::int16_t code;
    const char* text; // begins with a blank, which is shown
};

constexpr FatalMessage kFatalMessages[] = {
    {kFatalConfig, " Could not access configuration"},
    {kFatalInput, " Cannot open input file!"},
    {kFatalOutput, " Cannot open output file!"},
    {kFatalRead, " Read error!"},
    {kFatalWrite, " Write error!"},
    {kFatalDecrypt, " Decryption error!"},
    {kFatalHelp, " Unable to open help file"},
};

ShutdownHook shutdown_hook = nullptr;
void (*fatal_cleanup)() = nullptr;
const char* fatal_note = nullptr;
// The note of set_fatal_reason: its path and reason, and the note below.
char reason_note[kNoteSize];

} // namespace

const char* fatal_message(std::int16_t code) {
    for (const auto& m : kFatalMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

void set_shutdown_hook(ShutdownHook hook) {
    shutdown_hook = hook;
}

void set_fatal_cleanup(void (*cleanup)()) {
    fatal_cleanup = cleanup;
}

void set_fatal_note(const char* text) {
    fatal_note = text;
}

void set_fatal_reason(const char* path, int error, const char* reason, const char* more) {
    const char* why = error != 0 ? std::strerror(error) : (reason != nullptr ? reason : "failed");
    // The path may come from anywhere (a name in a directory, TMP): it is
    // quoted, so that no byte of it can drive the terminal.
    const std::string name = core::quoted(path);
    std::snprintf(reason_note, sizeof reason_note, "quillok: %s: %s%s%s", name.c_str(), why,
                  more != nullptr ? "\n" : "", more != nullptr ? more : "");
    fatal_note = reason_note;
}

void fatal_reset() {
    shutdown_hook = nullptr;
    fatal_cleanup = nullptr;
    fatal_note = nullptr;
}

void fatal_error(std::int16_t code) {
    // Taken first, so that a cleanup or a hook that fails in turn cannot
    // run them twice.
    void (*cleanup)() = fatal_cleanup;
    fatal_cleanup = nullptr;
    if (cleanup != nullptr) cleanup();
    if (shutdown_hook != nullptr) shutdown_hook(code);
    std::fflush(stdout);
    if (fatal_note != nullptr && *fatal_note != '\0') std::fprintf(stderr, "%s\n", fatal_note);
    std::exit(code);
}
