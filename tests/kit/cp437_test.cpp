// Code page 437 as the terminal shows it: Unicode, line-drawing glyphs and
// the ASCII fallback.
#include "kit/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace kit {
namespace {

// The table picks bytes where a plain copy of the value would be wrong: 0x1A is an arrow and 0x7F
// a house, not control characters. 0x00 is expected as a space and 0xFF as the no-break space.
TEST(Cp437, UnicodeSpotChecks) {
    struct {
        unsigned char byte;
        char32_t code_point;
    } const cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x1A, U'\u2192'}, {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'}, {0xB1, U'\u2592'},
        {0xB2, U'\u2593'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xBF, U'\u2510'},
        {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDA, U'\u250C'},
        {0xD9, U'\u2518'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'}, {0xDF, U'\u2580'},
        {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xF8, U'\u00B0'}, {0xFB, U'\u221A'},
        {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    // Both sides go through std::uint32_t so that a mismatch prints as numbers, and int(c.byte)
    // keeps the message from printing a raw character.
    for (const auto& c : cases)
        EXPECT_EQ(std::uint32_t{cp437_to_unicode(c.byte)}, std::uint32_t{c.code_point})
            << "byte " << int(c.byte);
}

TEST(Cp437, AsciiIsItselfAndEveryByteDistinct) {
    // The loop stops before 0x7F, which is ASCII's delete but maps to U+2302 here.
    for (int c = 0x20; c < 0x7F; ++c) {
        EXPECT_EQ(std::uint32_t{cp437_to_unicode(static_cast<unsigned char>(c))}, std::uint32_t(c));
        EXPECT_EQ(cp437_to_ascii(static_cast<unsigned char>(c)), static_cast<char>(c));
        EXPECT_EQ(cp437_line_glyph(static_cast<unsigned char>(c)), LineGlyph::None);
    }
    // Every byte but 0x00 (blank, like the space) has a character of its own,
    // and none is a control character that would move the terminal's cursor.
    std::set<char32_t> seen;
    // Byte 0x00 is left out because it maps to the same space as 0x20, so the insert for 0x20
    // would report a repeat. The counter is an int, since an unsigned char would wrap from 255 to
    // 0 and never end the loop.
    for (int c = 1; c < 256; ++c) {
        const char32_t u = cp437_to_unicode(static_cast<unsigned char>(c));
        EXPECT_TRUE(seen.insert(u).second)
            << "byte " << c << " repeats U+" << std::hex << std::uint32_t{u};
        // The second range covers delete and the controls 0x80 to 0x9F. U+00A0, which byte 0xFF
        // gives, lies just past it and passes.
        EXPECT_FALSE(u < 0x20 || (u >= 0x7F && u < 0xA0)) << "byte " << c;
    }
}

// Glyph and ASCII character are checked apart because one does not settle the other: 0xC4 and 0xCD
// share HLine, yet fall back to '-' and '='.
TEST(Cp437, FallbackForOtherLocales) {
    struct {
        unsigned char byte;
        LineGlyph glyph;
        char ascii;
    } const cases[] = {
        {0xC4, LineGlyph::HLine, '-'},    {0xCD, LineGlyph::HLine, '='},
        {0xB3, LineGlyph::VLine, '|'},    {0xBA, LineGlyph::VLine, '|'},
        {0xDA, LineGlyph::ULCorner, '+'}, {0xC9, LineGlyph::ULCorner, '+'},
        {0xBF, LineGlyph::URCorner, '+'}, {0xBB, LineGlyph::URCorner, '+'},
        {0xC0, LineGlyph::LLCorner, '+'}, {0xC8, LineGlyph::LLCorner, '+'},
        {0xD9, LineGlyph::LRCorner, '+'}, {0xBC, LineGlyph::LRCorner, '+'},
        {0xC3, LineGlyph::LTee, '+'},     {0xCC, LineGlyph::LTee, '+'},
        {0xB4, LineGlyph::RTee, '+'},     {0xB9, LineGlyph::RTee, '+'},
        {0xC2, LineGlyph::TTee, '+'},     {0xCB, LineGlyph::TTee, '+'},
        {0xC1, LineGlyph::BTee, '+'},     {0xCA, LineGlyph::BTee, '+'},
        {0xC5, LineGlyph::Plus, '+'},     {0xCE, LineGlyph::Plus, '+'},
        {0xB0, LineGlyph::Board, '#'},    {0xB1, LineGlyph::CkBoard, '#'},
        {0xB2, LineGlyph::CkBoard, '#'},  {0xDB, LineGlyph::Block, '#'},
        {0xDF, LineGlyph::Block, '#'},    {0xFB, LineGlyph::None, 'v'},
        {0x82, LineGlyph::None, 'e'},     {0x10, LineGlyph::None, '>'},
        {0x00, LineGlyph::None, ' '},     {0xFF, LineGlyph::None, ' '},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp437_line_glyph(c.byte), c.glyph) << "byte " << int(c.byte);
        EXPECT_EQ(cp437_to_ascii(c.byte), c.ascii) << "byte " << int(c.byte);
    }
    // Every box character of 0xB3 to 0xDA has a glyph, and every byte an ASCII
    // stand-in that prints.
    for (int c = 0xB3; c <= 0xDA; ++c)
        EXPECT_NE(cp437_line_glyph(static_cast<unsigned char>(c)), LineGlyph::None) << c;
    // A result above 0x7E fails whether char is signed or not: signed it is negative and misses
    // the lower bound, unsigned it misses the upper one.
    for (int c = 0; c < 256; ++c) {
        const char a = cp437_to_ascii(static_cast<unsigned char>(c));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << "byte " << c;
    }
}

} // namespace
} // namespace kit
