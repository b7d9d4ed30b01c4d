#include "kit/locale_text.h"

#include <cwchar>

#include "kit/cp437.h"

namespace kit {

namespace {

// The character that starts text and its length in bytes; false for a
// byte that starts no valid character (its length is then 1).
bool decode(std::string_view text, char32_t& ch, std::size_t& length) {
    length = text.empty() ? 0 : 1;
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x80) {
        ch = first;
        return true;
    }
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, text.data(), text.size(), &state);
    // (size_t)-1: invalid, -2: cut short by the end of the text, 0: a NUL.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0)
        return false;
    ch = static_cast<char32_t>(wc);
    length = n;
    return true;
}

} // namespace

std::size_t char_length(std::string_view text) {
    char32_t ch = 0;
    std::size_t length = 0;
    decode(text, ch, length);
    return length;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    while (!text.empty()) {
        text.remove_prefix(char_length(text));
        ++count;
    }
    return count;
}

unsigned char char_glyph(std::string_view text) {
    char32_t ch = 0;
    std::size_t length = 0;
    if (!decode(text, ch, length)) return '?';
    const unsigned char glyph = cp437_from_unicode(ch);
    return glyph != 0 ? glyph : '?';
}

std::string to_cp437(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        out += static_cast<char>(char_glyph(text));
        text.remove_prefix(char_length(text));
    }
    return out;
}

std::string keep_end(std::string_view cells, int columns) {
    if (columns <= 0) return {};
    const auto width = static_cast<std::size_t>(columns);
    if (cells.size() <= width) return std::string(cells);
    if (width <= 3) return std::string(cells.substr(cells.size() - width));
    return "..." + std::string(cells.substr(cells.size() - (width - 3)));
}

} // namespace kit
