// Text in the user's locale (file names, what the user types) as the
// virtual screen shows it: one code page 437 cell per character. Follows
// the C library's character type locale, which the terminal backend sets;
// no terminal access here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// The bytes of the character that starts text: at least 1, for a byte
// that starts no valid character too; 0 for an empty text.
std::size_t char_length(std::string_view text);

// The characters of text, counted as char_length steps through it.
std::size_t char_count(std::string_view text);

// The code page 437 byte that shows the character that starts text: an
// ASCII printable as it is, another character by its glyph where the code
// page has one, else '?' (control characters and invalid bytes too).
unsigned char char_glyph(std::string_view text);

// The whole text, one code page 437 byte per character.
std::string to_cp437(std::string_view text);

// A text of code page 437 cells in at most `columns` of them: whole when
// it fits, else "..." and as much of its end as fits (the end of a path is
// its name).
std::string keep_end(std::string_view cells, int columns);

} // namespace kit
