// The virtual 80x25 PC text screen: every drawing of the kit lands here, as
// a code page 437 byte and a PC text attribute per cell. A backend shows it.
#pragma once

#include <array>
#include <cstdint>

#include "kit/palette.h"

namespace kit {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
    unsigned char ch = ' ';              // code page 437 byte
    std::uint8_t attr = palette::kPlain; // PC attribute: foreground bits 0-3, background bits 4-6
    bool operator==(const Cell&) const = default;
};

class VScreen {
  public:
    VScreen() { clear(); }
    void clear(std::uint8_t attr = palette::kPlain);
    // Writes outside the screen are dropped, so callers may clip by drawing.
    void put(int row, int col, unsigned char ch, std::uint8_t attr);
    void set_attr(int row, int col, std::uint8_t attr);
    void text(int row, int col, const char* s, std::uint8_t attr, int max_len = kCols);
    const Cell& at(int row, int col) const { return cells_[row][col]; }

    // The rows of it that the terminal shows, from the top: kRows, or one
    // fewer on a terminal of 24 rows. Windows are laid out to stay within
    // them; the cells below still exist and are drawn into as ever.
    int rows() const { return rows_; }
    void set_rows(int rows);

    // The text cursor: shown at (row, col) when visible.
    void set_cursor(int row, int col, bool visible);
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    bool cursor_visible() const { return cursor_visible_; }

  private:
    std::array<std::array<Cell, kCols>, kRows> cells_{};
    int rows_ = kRows;
    int cursor_row_ = 0;
    int cursor_col_ = 0;
    bool cursor_visible_ = false;
};

// The one screen of the process.
VScreen& vscreen();

} // namespace kit
