// The one way a name or text from outside (a path, an operand, TMP, TERM)
// reaches standard error or a terminal: as it stands when every character
// is printable, else in the quoted form of a shell, with what would drive
// the terminal made visible. Nothing else of the program prints such text.
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` as it stands when it holds only characters that are printable in
// the locale of LC_CTYPE (valid multibyte sequences there, no control
// byte); otherwise quoted as a POSIX shell reads it back: printable runs in
// '...', every other byte as $'\e', $'\a', $'\n', $'\x9b' and so on, a
// quote as \'. "a\x1b" "b" comes out as 'a'$'\e''b'.
std::string quoted(std::string_view text);

// The same for a C string; "" for nullptr.
std::string quoted(const char* text);

} // namespace core
