/*
 * Feeds a program's output to libvterm and reads the resulting screen back as text, code page 437
 * bytes and PC attributes. Output passes through write(), which corrects one kind of sequence on
 * the way; libvterm calls back during that feeding to report modes, bells and the answers that
 * collect in replies_. Cells and cursor are not copied here: the readers ask libvterm at each
 * call, so they show what has been fed so far and not what still waits in unfed_. After the last
 * output, finish() must run to release that rest. Searches and grid dumps are built on the same
 * cell readers.
 */
#include "e2e/emulator.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/cp437.h"

namespace e2e {

namespace {

// The program's colour order: PC colour c is terminal colour kPcToAnsi[c]
// (the mapping swaps bits 0 and 2, so it is its own inverse).
constexpr std::array<int, 8> kPcToAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// The low three bits go through the table and bit 3, the brightness, stays: terminal colour 12
// becomes 4 mapped to 1, plus 8, so PC colour 9.
int pc_from_index(int index) {
    return kPcToAnsi[index & 7] | (index & 8);
}

VTermScreenCell get_cell(VTermScreen* screen, int row, int col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
    return c;
}

// The 0-15 colour nearest to an RGB or 256-colour value, by the palette.
int nearest_index(VTermState* state, VTermScreen* screen, VTermColor colour) {
    vterm_screen_convert_color_to_rgb(screen, &colour);
    int best = 0;
    long best_dist = std::numeric_limits<long>::max();
    for (int i = 0; i < 16; ++i) {
        VTermColor p{};
        vterm_state_get_palette_color(state, i, &p);
        vterm_screen_convert_color_to_rgb(screen, &p);
        long dr = long{colour.rgb.red} - p.rgb.red;
        long dg = long{colour.rgb.green} - p.rgb.green;
        long db = long{colour.rgb.blue} - p.rgb.blue;
        long dist = dr * dr + dg * dg + db * db;
        // Strictly less, so of two equally near colours the lower index wins.
        if (dist < best_dist) {
            best_dist = dist;
            best = i;
        }
    }
    return best;
}

// Terminal colour 0-15 of a cell colour; default_index for the default.
int colour_index(VTermState* state, VTermScreen* screen, const VTermColor& colour, bool fg) {
    // The default flag is tested first because a default colour also carries an ordinary colour
    // value, which would otherwise be matched against the palette.
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return fg ? 7 : 0;
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) return colour.indexed.idx;
    return nearest_index(state, screen, colour);
}

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    // The property's type tells which member of the value union is valid; strings and colours are
    // ignored.
    switch (vterm_get_prop_type(prop)) {
    case VTERM_VALUETYPE_BOOL:
        static_cast<Emulator*>(user)->on_prop(prop, val->boolean);
        break;
    case VTERM_VALUETYPE_INT:
        static_cast<Emulator*>(user)->on_prop(prop, val->number);
        break;
    default:
        break;
    }
    // Nonzero accepts the change. libvterm stores a property, the switch to the alternate screen
    // included, only if the callback agrees.
    return 1;
}

int on_bell_cb(void* user) {
    static_cast<Emulator*>(user)->on_bell();
    return 1;
}

void on_output_cb(const char* s, size_t len, void* user) {
    static_cast<Emulator*>(user)->on_reply(s, len);
}

// libvterm keeps a pointer to this table, so it must outlive each emulator. The null entries are
// events not needed here, as cells are read on demand.
const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = on_settermprop,
    .bell = on_bell_cb,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

} // namespace

Emulator::Emulator(int rows, int cols) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, on_output_cb, this);
    state_ = vterm_obtain_state(vt_);
    screen_ = vterm_obtain_screen(vt_);
    // Without this libvterm ignores a program's switch to the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    // The reset comes after the callbacks are set, so that the initial properties it announces
    // reach on_prop().
    vterm_screen_reset(screen_, 1);
}

Emulator::~Emulator() {
    // This frees the state and screen too; they belong to vt_.
    vterm_free(vt_);
}

// ---------------------------------------------------------------- output in, replies out

void Emulator::write(const char* bytes, std::size_t len) {
    // libvterm (0.1.4) leaves a repeat of the previous character (REP,
    // CSI n b) that stops before the last column as if it had filled that
    // column: the next character then wraps, where xterm writes it in the
    // last column. Each repeat goes in alone and the cursor is set again
    // where xterm leaves it.
    unfed_.append(bytes, len);
    const std::string& s = unfed_;
    // Bytes before fed have gone to libvterm, and at is where the search for the next escape goes
    // on. Other sequences are merely stepped over and go in with the next stretch.
    std::size_t fed = 0;
    std::size_t at = 0;
    std::size_t keep = s.size(); // from here on, a sequence may be cut
    while ((at = s.find('\x1b', at)) != std::string::npos) {
        std::size_t end = at + 1;
        if (end < s.size() && s[end] == '[') {
            ++end;
            while (end < s.size() && s[end] >= '0' && s[end] <= '9')
                ++end;
        }
        // The buffer ends inside what may still become a repeat, such as ESC, ESC [ or ESC [ 12,
        // so it waits from its escape on.
        if (end == s.size()) {
            keep = at;
            break;
        }
        if (s[end] != 'b' || s[at + 1] != '[') {
            // Not end + 1: the byte at end may itself be an escape that starts a repeat.
            at = end;
            continue;
        }
        // The text before the repeat goes in first, so that the cursor read next is where the
        // repeat starts.
        vterm_input_write(vt_, s.data() + fed, at - fed);
        VTermPos pos{};
        vterm_state_get_cursorpos(state_, &pos);
        const std::string digits = s.substr(at + 2, end - at - 2);
        // A missing or zero count means 1. Six digits at most keep the sum and the cast to int in
        // range.
        const long count =
            digits.empty() ? 1 : std::max(1L, std::atol(digits.substr(0, 6).c_str()));
        vterm_input_write(vt_, s.data() + at, end + 1 - at);
        // With 80 columns and the cursor at column 70, a count of 9 gives 79, so the cursor is set
        // to the last column, 80 in the 1-based sequence. A count of 10 fills the row and is left
        // alone.
        if (pos.col + count < cols_) {
            char cup[48];
            std::snprintf(cup, sizeof cup, "\x1b[%d;%dH", pos.row + 1,
                          pos.col + static_cast<int>(count) + 1);
            vterm_input_write(vt_, cup, std::strlen(cup));
        }
        fed = at = end + 1;
    }
    if (finished_) keep = s.size();
    vterm_input_write(vt_, s.data() + fed, keep - fed);
    // A held tail moves to the front, where the next call scans it again from its escape.
    unfed_.erase(0, keep);
}

void Emulator::finish() {
    finished_ = true;
    write("", 0); // what was held back for the rest of a sequence
}

std::string Emulator::take_replies() {
    std::string out;
    out.swap(replies_);
    return out;
}

void Emulator::press(Key k) {
    // The key's bytes come out through libvterm's output callback, so they queue in replies_
    // behind earlier answers.
    encode_key(vt_, k);
}

void Emulator::resize(int rows, int cols) {
    vterm_set_size(vt_, rows, cols);
    // These must follow libvterm's size, since in_range() and the loops over the screen rely on
    // them.
    rows_ = rows;
    cols_ = cols;
}

// ---------------------------------------------------------------- reading the screen

bool Emulator::in_range(int row, int col) const {
    return row >= 0 && row < rows_ && col >= 0 && col < cols_;
}

char32_t Emulator::cell_char(int row, int col) const {
    if (!in_range(row, col)) {
        ADD_FAILURE() << "cell (" << row << ", " << col << ") is off the screen";
        return 0;
    }
    uint32_t ch = get_cell(screen_, row, col).chars[0];
    if (ch == 0) return U' ';
    if (ch == static_cast<uint32_t>(-1)) return 0; // right half of a wide character
    return ch;
}

unsigned char Emulator::cell_cp437(int row, int col) const {
    // 0 stands for a cell off the screen, the right half of a wide character or a character
    // outside the code page.
    char32_t ch = cell_char(row, col);
    return ch == 0 ? 0 : unicode_to_cp437(ch);
}

std::uint8_t Emulator::cell_attr(int row, int col) const {
    if (!in_range(row, col)) {
        ADD_FAILURE() << "cell (" << row << ", " << col << ") is off the screen";
        return 0;
    }
    VTermScreenCell c = get_cell(screen_, row, col);
    int fg = colour_index(state_, screen_, c.fg, true);
    int bg = colour_index(state_, screen_, c.bg, false);
    // Where the terminal has only eight colours the program shows a bright
    // foreground as bold.
    if (c.attrs.bold && fg < 8) fg += 8;
    // Swapped after bold is applied, so the brightness moves to the background with its colour.
    if (c.attrs.reverse) std::swap(fg, bg);
    // Bold colour 3 on 4: the foreground becomes 11, PC 14, the background PC 1, and the attribute
    // 0x1E.
    int attr = pc_from_index(fg) | pc_from_index(bg) << 4;
    if (c.attrs.blink) attr |= 0x80;
    return static_cast<std::uint8_t>(attr);
}

std::string Emulator::text_at(int row, int col, int len) const {
    std::string s;
    for (int x = col; x < col + len && x < cols_; ++x) {
        if (!in_range(row, x)) break;
        VTermScreenCell c = get_cell(screen_, row, x);
        // The right half of a wide character adds nothing, so the text can have fewer characters
        // than cells.
        if (c.chars[0] == static_cast<uint32_t>(-1)) continue;
        if (c.chars[0] == 0) {
            s += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
            s += utf8_encode(c.chars[i]);
    }
    return s;
}

std::string Emulator::row_text(int row) const {
    return text_at(row, 0, cols_);
}

std::string Emulator::cp437_at(int row, int col, int len) const {
    std::string s;
    // Unlike text_at(), this is not clipped: each cell off the screen records a test failure and
    // adds a zero byte.
    for (int x = col; x < col + len; ++x)
        s += static_cast<char>(cell_cp437(row, x));
    return s;
}

std::string Emulator::screen_text() const {
    std::string s;
    for (int r = 0; r < rows_; ++r)
        s += row_text(r) + '\n';
    return s;
}

std::optional<std::pair<int, int>> Emulator::find_text(const std::string& text) const {
    for (int r = 0; r < rows_; ++r) {
        // Byte offset in the row's text of each column.
        std::string line;
        std::vector<std::size_t> start;
        for (int c = 0; c < cols_; ++c) {
            start.push_back(line.size());
            line += text_at(r, c, 1);
        }
        std::size_t at = line.find(text);
        if (at == std::string::npos) continue;
        // UTF-8 makes offsets and columns differ: for "┌ab" the columns start at 0, 3 and 4, so a
        // match at 3 is column 1. Taking the last column with that start also skips the empty
        // right half of a wide character.
        auto col = std::upper_bound(start.begin(), start.end(), at) - start.begin() - 1;
        return std::pair<int, int>{r, static_cast<int>(col)};
    }
    return std::nullopt;
}

bool Emulator::attrs_are(int row, int col, int len, std::uint8_t attr) const {
    // The range check comes first, so a cell off the screen gives false without a recorded
    // failure.
    for (int x = col; x < col + len; ++x)
        if (!in_range(row, x) || cell_attr(row, x) != attr) return false;
    return true;
}

int Emulator::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p.row;
}

int Emulator::cursor_col() const {
    VTermPos p{};
    vterm_state_get_cursorpos(state_, &p);
    return p.col;
}

void Emulator::on_prop(int prop, int value) {
    switch (prop) {
    case VTERM_PROP_ALTSCREEN:
        alt_screen_ = value != 0;
        break;
    case VTERM_PROP_CURSORVISIBLE:
        cursor_visible_ = value != 0;
        break;
    case VTERM_PROP_MOUSE:
        mouse_mode_ = value;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- grids

std::string Emulator::grids(int row0, int col0, int row1, int col1) const {
    row0 = std::max(row0, 0);
    col0 = std::max(col0, 0);
    row1 = std::min(row1, rows_ - 1);
    col1 = std::min(col1, cols_ - 1);
    std::ostringstream s;
    if (row0 > row1 || col0 > col1) return s.str();

    auto ruler = [&](int width) {
        // Five blanks match the width of the "%3d |" before each row. The width is 1 for
        // characters and 2 for attributes.
        std::string tens = "     ";
        std::string ones = "     ";
        for (int c = col0; c <= col1; ++c) {
            std::string t(static_cast<std::size_t>(width), ' ');
            std::string o(static_cast<std::size_t>(width), ' ');
            // The tens digit stands at the first column and at multiples of ten, and starts again
            // at 100: column 120 shows 2.
            if (c % 10 == 0 || c == col0) t[0] = static_cast<char>('0' + (c / 10) % 10);
            o[0] = static_cast<char>('0' + c % 10);
            tens += t;
            ones += o;
        }
        s << tens << "\n" << ones << "\n";
    };
    char num[16];
    ruler(1);
    for (int r = row0; r <= row1; ++r) {
        std::snprintf(num, sizeof num, "%3d |", r);
        s << num << text_at(r, col0, col1 - col0 + 1) << "|\n";
    }
    s << "attributes:\n";
    ruler(2);
    for (int r = row0; r <= row1; ++r) {
        std::snprintf(num, sizeof num, "%3d |", r);
        s << num;
        for (int c = col0; c <= col1; ++c) {
            std::snprintf(num, sizeof num, "%02X", cell_attr(r, c));
            s << num;
        }
        s << "|\n";
    }
    return s.str();
}

} // namespace e2e
