// The one way out for unrecoverable conditions: the numbered pop-up, the
// same shutdown as a normal end, and the code as exit status.
#include <cstdio>
#include <cstdlib>

#include "kit/display.h"
#include "kit/popup.h"
#include "shell/shell.h"

namespace {

struct FatalMessage {
    std::int16_t code;
    const char* text; // begins with a blank, which is shown
};

constexpr FatalMessage kFatalMessages[] = {
    {1, " Could not access configuration"},
    {3, " Cannot open input file!"},
    {4, " Cannot open output file!"},
    {5, " Read error!"},
    {6, " Write error!"},
    {7, " Decryption error!"},
    {8, " Unable to open help file"},
};

const char* fatal_note = nullptr;
void (*fatal_cleanup)() = nullptr;

} // namespace

void set_fatal_note(const char* line) {
    fatal_note = line;
}
void set_fatal_cleanup(void (*cleanup)()) {
    fatal_cleanup = cleanup;
}

const char* fatal_message(std::int16_t code) {
    for (const auto& m : kFatalMessages)
        if (m.code == code) return m.text;
    return nullptr;
}

void fatal_error(std::int16_t code) {
    if (fatal_cleanup != nullptr) fatal_cleanup();
    if (const char* text = fatal_message(code); text != nullptr && kit::display_open())
        kit::message(text, -1, -1, -1, -1, 0x4F, kit::Border::Plain);
    kit::close_display();
    if (HelpFile != nullptr) {
        std::fclose(HelpFile);
        HelpFile = nullptr;
    }
    std::fputs("Thank you for using Quillok!\n", stdout);
    std::fflush(stdout);
    if (fatal_note != nullptr) std::fprintf(stderr, "%s\n", fatal_note);
    std::exit(code);
}
