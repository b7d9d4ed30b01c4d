// Context help on F1: the help hook that the window kit's request reaches,
// help_show (lookup, read, display), and where the help window opens. The
// help window itself is help_display.
#pragma once

#include <cstdint>

#include "help/help_file.h"
#include "kit/palette.h"
#include "kit/sed.h"
#include "kit/window.h"

// Where and how the help window opens; -1 centres or sizes to the text.
struct HelpPlacement {
    std::int16_t row;    // screen row of the window's top; -1 = centred
    std::int16_t column; // screen column of its left side; -1 = centred
    std::int16_t height; // text rows; -1 = as many as the text has, at most the screen
    std::int16_t width;  // text columns; -1 = as wide as the text, at most the screen
    std::uint8_t colour; // PC attribute of the text
    kit::Border border;  // frame: title centred on top, prompt at the bottom
    bool scroll_bar;     // a vertical scroll bar in the right edge of the frame
};

// Quillok's help window: centred, sized to its text, light cyan on blue, in
// a titled single-line box with a scroll bar. Start-up hands it to help_load.
inline constexpr HelpPlacement kHelpPlacement = {
    .row = -1,
    .column = -1,
    .height = -1,
    .width = -1,
    .colour = kit::palette::kTextWindow,
    .border = kit::Border::Titled,
    .scroll_bar = true,
};

// The operation that a help request reaches; 1 when help was shown. The
// kit's F1 hook has the same type, so help_request serves as that hook.
using HelpHookOperation = kit::HelpRequest;

// The help hook: empty until help_load succeeds, which installs help_show.
extern HelpHookOperation HelpHook;

// Asks for help on a chapter and paragraph: 0 while the hook is empty, else
// the hook's result. The window kit calls it on F1.
std::int16_t help_request(std::int16_t chapter, std::int16_t paragraph);

// Looks the screen up, reads it and shows it through the HelpState's display
// operation: 1 when shown, 0 when no screen was found or read.
std::int16_t help_show(std::int16_t chapter, std::int16_t paragraph);

// Opens the help window for the screen in memory, runs it until Esc and
// closes it; returns 0.
int help_display(HelpState& state);
