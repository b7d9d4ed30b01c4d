// The one way a name or text from outside (a path, an operand, TMP, TERM)
// reaches standard error or a terminal: as it stands when every character
// is printable, else in the quoted form of a shell, with what would drive
// the terminal made visible. Nothing else of the program prints such text.
// A name inside a command printed for the user to paste goes through the
// one function for that, shell_word.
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

// `text` as one word of a command that the user pastes into a POSIX shell
// (dash as well as bash), read back as exactly these bytes, and with no
// byte that would drive the terminal it is printed on. Bare when it holds
// only letters, digits and _./+-:,@%= ; in '...' (a quote as '\'') when the
// locale prints every character; otherwise as "$(printf '...')" with each
// byte the locale cannot print as a three-digit octal escape, which every
// POSIX printf reads. False for what no such word can carry: an empty text,
// or one that ends in a line feed (a command substitution drops those).
// A word that starts with '-' needs "--" before it in the command.
bool shell_word(std::string_view text, std::string& out);

} // namespace core
