/*
 * Drawing changes only cells in memory: text goes through put, whose bounds check guards the
 * array, and vscreen hands every caller the same grid.
 */
#include "kit/screen.h"

namespace kit {

void VScreen::clear(std::uint8_t attr) {
    for (auto& row : cells_)
        for (auto& cell : row)
            cell = Cell{' ', attr};
}

void VScreen::put(int row, int col, unsigned char ch, std::uint8_t attr) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
    cells_[row][col] = Cell{ch, attr};
}

void VScreen::set_attr(int row, int col, std::uint8_t attr) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
    cells_[row][col].attr = attr;
}

// Clipping is left to put: at col -2 the first two characters are dropped and the third lands in
// column 0.
void VScreen::text(int row, int col, const char* s, std::uint8_t attr, int max_len) {
    for (int i = 0; i < max_len && s[i] != '\0'; ++i)
        put(row, col + i, static_cast<unsigned char>(s[i]), attr);
}

// Clamped to 1..kRows: 0 becomes 1, 30 becomes 25.
void VScreen::set_rows(int rows) {
    rows_ = rows < 1 ? 1 : rows > kRows ? kRows : rows;
}

// Stored unchecked, unlike cell writes.
void VScreen::set_cursor(int row, int col, bool visible) {
    cursor_row_ = row;
    cursor_col_ = col;
    cursor_visible_ = visible;
}

VScreen& vscreen() {
    static VScreen screen;
    return screen;
}

} // namespace kit
