// Code page 437, the character set of the virtual screen, as a terminal can
// show it: the Unicode character of every byte for UTF-8 terminals, and for
// the others a line-drawing glyph or the nearest ASCII character. Pure data.
#pragma once

namespace kit {

// The Unicode code point that shows the CP437 byte. 0x00 shows blank, as on
// the PC screen.
char32_t cp437_to_unicode(unsigned char c);

// The byte whose glyph is the Unicode character; 0 where the code page has
// none. ASCII printables map to themselves; control characters have none.
unsigned char cp437_from_unicode(char32_t ch);

// The glyphs that a terminal's line-drawing set offers. Double lines fall
// back to the single ones.
enum class LineGlyph : unsigned char {
    None, // not a line, shade or block character
    HLine,
    VLine,
    ULCorner,
    URCorner,
    LLCorner,
    LRCorner,
    LTee, // ├: line to the right
    RTee, // ┤: line to the left
    TTee, // ┬: line down
    BTee, // ┴: line up
    Plus,
    Board,   // light shade
    CkBoard, // medium and dark shade
    Block,   // full and half blocks
};

// The line-drawing glyph for a box, shade or block byte; None for the rest.
LineGlyph cp437_line_glyph(unsigned char c);

// The nearest printable ASCII character (0x20 to 0x7E); identity for ASCII.
char cp437_to_ascii(unsigned char c);

} // namespace kit
