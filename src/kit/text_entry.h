// A visible text entry: text of the user's locale typed into a char buffer
// (the bytes as the terminal sends them, the limit counted in bytes) and
// shown one character per column, scrolling through its wN columns. The
// editing keys are exported so that kinds built on this one edit alike.
#pragma once

#include <cstddef>

#include "kit/sed.h"

namespace kit {

extern const FieldKind text_entry; // a char buffer; Enter, Tab and Down go on

// Left, Right, Home and Ctrl-A, End and Ctrl-E, Backspace, Delete, Ctrl-U
// (erase to the start), Ctrl-K (erase to the end), Ctrl-W (erase the word
// before the cursor; words end at blanks and slashes), and a character
// inserted at the cursor: printable ASCII, or kKeyText's bytes. A
// character whose bytes do not fit is refused with the bell. True when it
// took the key; the screen is drawn again.
bool entry_edit_key(Sed& sed, Field& field, int key);

// Slots shared by entry kinds.
void entry_var_to_display(Sed& sed, Field& field); // the variable's text into the field
void entry_display_to_var(Sed& sed, Field& field); // the field's text and a zero into the variable
bool entry_exit(Sed& sed, Field& field);           // as entry_display_to_var; always leaves
std::size_t entry_var_size(const Field& field);    // one byte per entry position and the zero

// A kind built on the visible entry: its own slots for becoming current
// and for keys, the entry's for the rest; `mask` as FieldKind says.
constexpr FieldKind entry_kind(void (*entry)(Sed&, Field&), void (*key)(Sed&),
                               unsigned char mask = 0) {
    return {
        .entry = entry,
        .exit = entry_exit,
        .key = key,
        .var_to_display = entry_var_to_display,
        .display_to_var = entry_display_to_var,
        .var_size = entry_var_size,
        .mask = mask,
        .shows_cursor = true,
        .locale_text = true,
    };
}

// The field's text: replaced by text (cut to the entry positions), the
// cursor after it; and read.
void entry_set_text(Field& field, const char* text);
const char* entry_text(const Field& field);

} // namespace kit
