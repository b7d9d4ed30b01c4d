// Quoting of outside text, as GNU tools quote file names for a shell. The
// test for "printable" is the locale's own (mbrtowc, iswprint), so a name
// in UTF-8 stays readable in a UTF-8 locale while C1 controls such as
// U+009B (an eight-bit CSI) and bytes that form no character do not pass.
#include "core/quote.h"

#include <cwchar>
#include <cwctype>

namespace core {

namespace {

// The escape of one byte inside $'...'.
void escape_byte(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
    case '\a':
        out += "\\a";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\v':
        out += "\\v";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    case 0x1b:
        out += "\\e";
        return;
    default:
        break;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069): the locale calls them printable, but they turn the
// text after them around on the terminal, so that a name can show as
// another one.
bool reorders(wchar_t w) {
    return (w >= 0x202A && w <= 0x202E) || (w >= 0x2066 && w <= 0x2069);
}

// The length of the printable character at the start of `s`, or 0 when
// the first byte does not begin one.
std::size_t printable_at(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return c >= 0x20 && c < 0x7f ? 1 : 0;
    std::mbstate_t state{};
    wchar_t w = 0;
    const std::size_t n = std::mbrtowc(&w, s.data(), s.size(), &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return 0;
    return std::iswprint(static_cast<std::wint_t>(w)) != 0 && !reorders(w) ? n : 0;
}

bool all_printable(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = printable_at(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

} // namespace

std::string quoted(std::string_view text) {
    if (all_printable(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() * 2 + 2);
    // Runs of printable characters in '...', runs of other bytes in $'...'.
    bool in_plain = false, in_escape = false;
    while (!text.empty()) {
        const std::size_t n = printable_at(text);
        if (n > 0 && text[0] != '\'') {
            if (in_escape) out += '\'';
            if (!in_plain) out += '\'';
            in_escape = false;
            in_plain = true;
            out.append(text.data(), n);
            text.remove_prefix(n);
            continue;
        }
        if (in_plain) out += '\'';
        in_plain = false;
        if (!in_escape) out += "$'";
        in_escape = true;
        if (text[0] == '\'')
            out += "\\'";
        else
            escape_byte(out, static_cast<unsigned char>(text[0]));
        text.remove_prefix(1);
    }
    if (in_plain || in_escape) out += '\'';
    return out;
}

std::string quoted(const char* text) {
    return text != nullptr ? quoted(std::string_view(text)) : std::string();
}

bool shell_word(std::string_view text, std::string& out) {
    static constexpr char kBare[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                    "0123456789_./+-:,@%=";
    out.clear();
    if (text.empty() || text.back() == '\n') return false;
    if (text.find_first_not_of(kBare) == std::string_view::npos) {
        out.assign(text);
        return true;
    }
    // $'...' is not POSIX: dash reads it as a '$' and a quoted word. Only
    // printf's escapes in its format carry any byte in a portable way.
    const bool printable = all_printable(text);
    out = printable ? "'" : "\"$(printf '";
    while (!text.empty()) {
        const std::size_t n = printable ? 0 : printable_at(text);
        if (text[0] == '\'') {
            out += "'\\''";
            text.remove_prefix(1);
        } else if (printable) {
            out += text[0];
            text.remove_prefix(1);
        } else if (n > 0 && text[0] != '\\' && text[0] != '%') {
            out.append(text.data(), n);
            text.remove_prefix(n);
        } else {
            const auto c = static_cast<unsigned char>(text[0]);
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
            text.remove_prefix(1);
        }
    }
    out += printable ? "'" : "')\"";
    return true;
}

} // namespace core
