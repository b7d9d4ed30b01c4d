// The kit's file selector: a window with a name field, a list of the
// directory's subdirectories and of the files that match a pattern, and OK
// and Cancel. It follows a directory of its own and never changes the
// process's working directory. It knows no screen of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    // Whether the chosen file will do: nullptr when it will, else why not,
    // in one line that the selector shows while it stays open. nullptr for
    // no check.
    const char* (*check)(const char* path) = nullptr;
};

// Runs the selector in the working directory. path (size bytes) holds the
// list's pattern when it is called ("*.*" when it holds none). The name
// field shows the pattern; the first character typed into it replaces it,
// while an editing key first edits it. A name typed and Enter (or OK): a
// pattern (with * or ?) changes the list, a directory is entered, anything
// else is the file chosen; "~" or "~/" at its start stands for the home
// directory. Enter or a click on the list enters a directory or chooses a
// file. The list holds directories (links to them too) and plain files:
// names in the locale's encoding, shown in code page 437 ('?' for a
// character it lacks), a name too long for the list cut with a mark and
// shown whole on the prompt line while it is highlighted; a list longer
// than its rows shows the highlight's place in it ("n/m"). The mouse wheel
// scrolls the list.
//
// A chosen file is accepted when look.check finds nothing against it (and
// its path fits): path then holds its absolute path (the selector's
// directory, '/', the name, for a name that is not absolute) and the
// result is 1. Otherwise the selector says why on a line of its own and
// stays open. Esc, Cancel or a click outside leave path empty and return
// 0. Its own shadow is dark grey (0x08); the shadow of later pop-ups is the
// caller's to set (set_popup_shadow).
//
// Marking: Insert (in every field) or Space (in the list) marks the
// highlighted file or directory, or takes its mark away; ".." takes none.
// In the list, + and - ask for a pattern on the bottom edge and mark or
// unmark the listed files that match it, * turns every listed file's mark
// over (directories are marked one at a time). Marked names show in the
// hot colours with a mark beside them, and the bottom edge counts the
// marks, which stay as other directories are visited. With marks made, OK,
// Enter on a file of the list and Enter in the name field (but on a typed
// pattern or directory, which act as ever) take the marked set: it goes
// into *marked (absolute paths, sorted; a directory stands for itself, and
// a mark below a marked directory is not counted or handed on again) and
// the result is kSelectedSet, path left empty. A file name typed into the
// name field with marks made joins them once look.check finds nothing
// against it: it is in *marked too, and in *typed where it was not in the
// set already. Without `marked` the caller takes no set: the selector then
// says to unmark and stays open.
inline constexpr int kSelectedSet = 2;
int file_selector(char* path, std::size_t size, const FileSelectorLook& look,
                  std::vector<std::string>* marked = nullptr, std::string* typed = nullptr);

} // namespace kit
