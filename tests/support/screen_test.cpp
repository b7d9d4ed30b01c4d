/*
 * Compares runs of screen cells with expected text and, at the first cell that differs, returns a
 * failure holding that cell's values and a print of the rows around it. The helpers read through
 * screen(), so one shared pointer decides whether they see the kit's live screen or a frame given
 * to use_frame(). The fixture opens the display before each test and closes it afterwards.
 */
#include "support/screen_test.h"

#include <cstdio>

#include "kit/display.h"
#include "kit/screen.h"

namespace qtest {

namespace {

// Not owned: a frame set here must outlive the reads made through it.
const kit::VScreen* frame = nullptr;
const kit::VScreen& screen() {
    return frame != nullptr ? *frame : kit::vscreen();
}

// For printing only, as other bytes all become '?'; comparisons use the raw bytes.
char look_alike(unsigned char c) {
    switch (c) {
    case 0xDA:
    case 0xBF:
    case 0xC0:
    case 0xD9:
        return '+';
    case 0xC4:
        return '-';
    case 0xB3:
        return '|';
    case 0xFB:
        return 'v';
    case 0xB0:
    case 0xB1:
    case 0xB2:
        return ':';
    case 0xDB:
        return '#';
    default:
        return (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
}

std::string region(int r0, int c0, int r1, int c1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "rows %d-%d, columns %d-%d", r0, r1, c0, c1);
    return buf;
}

} // namespace

std::string text_grid(int r0, int c0, int r1, int c1) {
    std::string out;
    for (int r = r0; r <= r1; ++r) {
        out += '|';
        for (int c = c0; c <= c1; ++c)
            out += look_alike(screen().at(r, c).ch);
        out += "|\n";
    }
    return out;
}

std::string attr_grid(int r0, int c0, int r1, int c1) {
    std::string out;
    char buf[4];
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            std::snprintf(buf, sizeof buf, "%02X ", screen().at(r, c).attr);
            out += buf;
        }
        out += '\n';
    }
    return out;
}

// A negative attr matches any attribute, which no std::uint8_t from cells_are can be. Empty text
// succeeds without reading a cell.
static ::testing::AssertionResult compare(int row, int col, const std::string& text, int attr) {
    const int last = col + static_cast<int>(text.size()) - 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const kit::Cell& cell = screen().at(row, col + static_cast<int>(i));
        // Where char is signed, byte 0xC4 in text is -60 and would never equal 196 without the
        // cast.
        const bool ch_ok = cell.ch == static_cast<unsigned char>(text[i]);
        const bool attr_ok = attr < 0 || cell.attr == attr;
        if (ch_ok && attr_ok) continue;
        char buf[160];
        std::snprintf(
            buf, sizeof buf, "cell (%d,%d): char 0x%02X attr 0x%02X, expected char 0x%02X attr %s",
            row, col + static_cast<int>(i), cell.ch, cell.attr, static_cast<unsigned char>(text[i]),
            attr < 0 ? "any" : (std::to_string(attr)).c_str());
        // One row of context on each side, kept on the screen: row 0 prints rows 0-1.
        const int r0 = row > 0 ? row - 1 : 0, r1 = row < kit::kRows - 1 ? row + 1 : row;
        const int c1 = last < kit::kCols ? last : kit::kCols - 1;
        return ::testing::AssertionFailure()
               << buf << "\n"
               << region(r0, col, r1, c1) << "\n"
               << text_grid(r0, col, r1, c1) << attr_grid(r0, col, r1, c1);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cells_are(int row, int col, const std::string& text, std::uint8_t attr) {
    return compare(row, col, text, attr);
}

::testing::AssertionResult chars_are(int row, int col, const std::string& text) {
    return compare(row, col, text, -1);
}

std::string row_chars(int row) {
    std::string out;
    for (int c = 0; c < kit::kCols; ++c)
        out += static_cast<char>(screen().at(row, c).ch);
    return out;
}

void use_frame(const kit::VScreen* f) {
    frame = f;
}

void HeadlessScreen::SetUp() {
    kit::open_display(&script);
}
// The frame pointer and the kit's screen outlast the fixture, so both are reset for the next test.
void HeadlessScreen::TearDown() {
    use_frame(nullptr);
    kit::close_display();
    kit::vscreen().set_rows(kit::kRows);
}

} // namespace qtest
