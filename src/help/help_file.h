// The help file reader: the index that maps a help chapter and paragraph to
// a screen number, and the lazy forward scan that finds one screen at a time
// and reads its title and text. Knows files only, nothing of windows.
#pragma once

#include <cstdint>
#include <cstdio>

struct HelpPlacement; // where the help window opens (help_request.h)
struct HelpState;

// Shows the screen held by the HelpState; returns 0.
using HelpDisplay = int (*)(HelpState& state);

// The largest help file the reader takes: its index and its screens are
// bounded, and a larger file can only be a mistake (or a trap) that would
// hold up the start.
inline constexpr long kHelpFileLimit = 64L << 20;

// Opens the help file for help_load: a plain file (a symbolic link to one
// serves) of at most kHelpFileLimit bytes, opened without waiting (a FIFO
// is refused, not waited on). nullptr otherwise, with the reason: `error`
// the errno of a failed open, or 0 and `reason` the program's own.
std::FILE* help_open(const char* path, int& error, const char*& reason);

// Results of help_load.
inline constexpr std::int16_t HELP_OK = 0;        // index read, help hook installed
inline constexpr std::int16_t HELP_NO_MEMORY = 1; // a memory request failed
inline constexpr std::int16_t HELP_BAD_CALL = 2;  // no file, no display, or loaded already
inline constexpr std::int16_t HELP_BAD_FILE = 3;  // the index section is not closed

// Sizes of the reader's own buffers.
inline constexpr int kHelpLineSize = 100;  // one line, or one piece of a longer line
inline constexpr int kHelpTitleSize = 104; // the title, zero-terminated

// The loaded help index with the current help screen; one per run.
struct HelpState {
    std::int16_t current_screen;      // screen whose title and text are held; 0 = none
    std::int16_t scan_mark;           // last screen header recorded; 0 = none yet
    std::FILE* file;                  // the help file, owned by the caller
    std::int32_t* screen_offsets;     // by screen number: position of the title line; 0 = unknown
    std::int32_t screen_offset_count; // entries in screen_offsets
    std::uint16_t text_limit;         // a screen's text stays below this many bytes as read
    char* text;                       // text_limit + 10 bytes: LF-separated lines, zero-terminated
    char title[kHelpTitleSize];       // the title line without its line end
    std::int16_t* index;              // chapter_count x paragraph_slots screen numbers
    std::int16_t chapter_count;       // largest chapter of the index section, 0 if none
    std::int16_t paragraph_slots;     // largest paragraph plus 1, at least 1
    HelpDisplay display;              // shows the current screen
    const HelpPlacement* placement;   // read by the display operation only
};

// Reads the index of the help file, locates the first screen and installs
// help_show in the help hook. The file may be positioned anywhere; it stays
// open and owned by the caller. A failed load keeps nothing.
std::int16_t help_load(std::FILE* file, HelpDisplay display, std::uint16_t text_limit,
                       const HelpPlacement* placement);

// The screen for a chapter and paragraph (paragraph 0 = the chapter's
// general screen, also taken when the paragraph has none), or -1.
std::int16_t help_lookup(std::int16_t chapter, std::int16_t paragraph);

// Brings the screen's title and text into the HelpState: 1, or 0 when the
// screen cannot be found (the previous screen is then still held).
std::int16_t help_read_screen(std::int16_t screen);

// The loaded HelpState, or nullptr before a successful help_load.
HelpState* help_state();

// For tests: releases the HelpState and empties the help hook, as before
// the first help_load. The help file is not closed.
void help_reset();
