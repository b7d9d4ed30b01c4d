// The kit's own field kinds and the standard key handling that field kinds
// share (F1, clicks outside, movement, hot letters).
#pragma once

#include "kit/sed.h"

namespace kit {

extern const FieldKind menu_item;    // data: prompt (or none), value string
extern const FieldKind button;       // no variable, no data
extern const FieldKind hidden_entry; // a char buffer; text of the locale, '*' per character

// Standard handling, each returning true when it took the key.
bool special_key(Sed& sed, int key);  // F1 asks for help; a click outside ends with 0
bool movement_key(Sed& sed, int key); // Esc ends with 0; Enter, Down next; Up previous
bool paging_key(Sed& sed, int key);   // PgUp, PgDn: one page only, nothing to do
// Makes the next field after the current one whose hot letter is the key's
// character (either case) current, wrapping; true when one was found.
bool hot_letter_key(Sed& sed, int key);

// Slots that menu items and check-mark fields share.
void prompt_entry(Sed& sed, Field& field); // data value 1 goes to the prompt line
bool always_exit(Sed& sed, Field& field);

} // namespace kit
