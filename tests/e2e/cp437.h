// Code page 437 and Unicode, as the PC shows each byte and as a terminal
// shows it in UTF-8, for reading the program's screen back as the bytes it
// drew. Test-only; no terminal, no process.
#pragma once

#include <string>
#include <string_view>

namespace e2e {

// 0x01-0x1F and 0x7F are the PC's graphic symbols. unicode_to_cp437 also
// accepts a few look-alike code points (Greek beta for sharp s, ...) and
// gives 0 for a character the code page does not have.
char32_t cp437_to_unicode(unsigned char byte);
unsigned char unicode_to_cp437(char32_t ch);
// A string of code page 437 bytes as UTF-8, to compare with row_text().
std::string utf8_from_cp437(std::string_view cp437);
std::string utf8_encode(char32_t ch);

} // namespace e2e
