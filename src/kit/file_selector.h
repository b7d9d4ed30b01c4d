// The kit's file selector: a window with a name field, a list of the
// directory's subdirectories and of the files that match a pattern, and OK
// and Cancel. It follows a directory of its own and never changes the
// process's working directory. It knows no screen of the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

// How the caller wants the selector to look.
struct FileSelectorLook {
    int row, col;              // the window's outer top-left corner
    std::uint8_t field;        // fields that are not current
    std::uint8_t window;       // background, text, border and title
    std::uint8_t current;      // the current field
    std::uint8_t hot;          // hot letters of fields that are not current
    std::uint8_t current_hot;  // the hot letter of the current field
    const char* title;         // on the border's top edge
    std::int16_t help_chapter; // what F1 asks for
};

// Runs the selector in the working directory. path (size bytes) holds the
// list's pattern when it is called ("*.*" when it holds none). A name typed
// and Enter (or OK): a pattern (with * or ?) changes the list, a directory
// is entered, anything else is accepted as the file. Enter or a click on
// the list enters a directory or accepts a file. On acceptance path holds
// the absolute path of the file (the selector's directory, '/', the name,
// for a name that is not absolute) and the result is 1; a path that would
// not fit is not accepted. Esc, Cancel or a click outside leave path empty
// and return 0. Its own shadow is dark grey (0x08); the shadow of later
// pop-ups is the caller's to set (set_popup_shadow).
int file_selector(char* path, std::size_t size, const FileSelectorLook& look);

} // namespace kit
