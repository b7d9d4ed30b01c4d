// The terminal a program draws on: libvterm fed with the program's output,
// read back as cells (characters and PC text attributes rebuilt from the
// terminal colours), the cursor and the modes the program set; and what the
// terminal sends back, answers and keys. It knows no process. Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "e2e/key_encoding.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

// Rows and columns are 0-based cells of the screen in use, normal or
// alternate. Not copyable or movable: libvterm holds a pointer to it.
class Emulator {
  public:
    Emulator(int rows, int cols);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // The program's output. The start of an escape sequence is held back
    // until the rest comes, or until finish() (the output has ended).
    void write(const char* bytes, std::size_t len);
    void finish();
    // What the terminal answers and the keys pressed, still to be sent to
    // the program; each byte is taken once.
    std::string take_replies();
    void press(Key k);
    void resize(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    bool in_range(int row, int col) const;
    char32_t cell_char(int row, int col) const; // blank cells are U' '
    unsigned char cell_cp437(int row, int col) const;
    // The PC attribute: foreground in bits 0-3, background in bits 4-6, bit 7
    // for a bright background or blink. Default colours read as 7 on 0, bold
    // makes colours 0-7 bright, reverse video swaps the two.
    std::uint8_t cell_attr(int row, int col) const;
    std::string text_at(int row, int col, int len) const;  // len cells, UTF-8
    std::string row_text(int row) const;                   // all columns, UTF-8
    std::string cp437_at(int row, int col, int len) const; // len cells as CP437 bytes
    std::string screen_text() const;                       // all rows, '\n' after each
    // First (row, col) where text starts, searching row by row.
    std::optional<std::pair<int, int>> find_text(const std::string& text) const;
    bool attrs_are(int row, int col, int len, std::uint8_t attr) const;

    bool alt_screen() const { return alt_screen_; }
    bool cursor_visible() const { return cursor_visible_; }
    int mouse_mode() const { return mouse_mode_; } // 0 none, 1 click, 2 drag, 3 move
    int cursor_row() const;
    int cursor_col() const;
    int bells() const { return bells_; }

    // The text grid and the attribute grid (two hex digits per cell) of a
    // region, rows and columns numbered; inclusive, clipped to the screen.
    std::string grids(int row0, int col0, int row1, int col1) const;

    // Called by libvterm only.
    void on_prop(int prop, int value);
    void on_bell() { ++bells_; }
    void on_reply(const char* bytes, std::size_t len) { replies_.append(bytes, len); }

  private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int rows_ = 0;
    int cols_ = 0;
    bool alt_screen_ = false;
    bool cursor_visible_ = true;
    int mouse_mode_ = 0;
    int bells_ = 0;
    bool finished_ = false;
    std::string unfed_;   // the start of an escape sequence, until the rest comes
    std::string replies_; // what the terminal answers (and keys), still to write
};

} // namespace e2e
