// A visible text entry: printable ASCII typed into a char buffer and shown
// as typed, scrolling through its wN columns. The editing keys are exported
// so that kinds built on this one (with their own Enter) edit alike.
#pragma once

#include <cstddef>

#include "kit/sed.h"

namespace kit {

extern const FieldKind text_entry; // a char buffer; Enter, Tab and Down go on

// Left, Right, Home, End, Backspace, Delete, and a printable character
// (0x20 to 0x7E) inserted at the cursor, refused once the field is full.
// True when it took the key; the screen is drawn again.
bool entry_edit_key(Sed& sed, Field& field, int key);

// Slots shared by entry kinds.
void entry_var_to_display(Sed& sed, Field& field); // the variable's text into the field
void entry_display_to_var(Sed& sed, Field& field); // the field's text and a zero into the variable
bool entry_exit(Sed& sed, Field& field);           // as entry_display_to_var; always leaves
std::size_t entry_var_size(const Field& field);    // one byte per entry position and the zero

// The field's text: replaced by text (cut to the entry positions), the
// cursor after it; and read.
void entry_set_text(Field& field, const char* text);
const char* entry_text(const Field& field);

} // namespace kit
