// The terminal backend's drawing: cells of the virtual screen to ncurses,
// PC attributes to colour pairs (or to bold, reverse and underline where
// the terminal has few or no colours), code page 437 to Unicode or to the
// terminal's line characters, and the notice of a terminal too small.
#include "kit/terminal/terminal_backend.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "kit/cp437.h"

namespace kit {

namespace {

// PC colour (low three bits) to the terminal's colour index: the PC orders
// blue, green, red where ANSI orders red, green, blue. The bright bit adds 8.
constexpr short kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Whether the terminal has the line character, by its terminfo pairs
// (acsc): where it lacks one, curses sends its ASCII stand-in.
bool has_acs(const std::string& acsc, chtype acs) {
    const char c = static_cast<char>(acs & A_CHARTEXT);
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2)
        if (acsc[i] == c) return true;
    return false;
}

// The shades and the block of bars and scroll bars: where the terminal
// lacks one, another of them or an ASCII character stands in for it, so
// that the filled and the empty part (the thumb and the track) never show
// the same character, as curses' stand-ins ('#' for both) would.
chtype shade_of(const std::string& acsc, LineGlyph g) {
    if (g == LineGlyph::Block) return has_acs(acsc, ACS_BLOCK) ? ACS_BLOCK : '#';
    const chtype first = g == LineGlyph::Board ? ACS_BOARD : ACS_CKBOARD;
    const chtype second = g == LineGlyph::Board ? ACS_CKBOARD : ACS_BOARD;
    if (has_acs(acsc, first)) return first;
    if (has_acs(acsc, second)) return second;
    return ':';
}

chtype acs_of(const std::string& acsc, LineGlyph g) {
    switch (g) {
    case LineGlyph::HLine:
        return ACS_HLINE;
    case LineGlyph::VLine:
        return ACS_VLINE;
    case LineGlyph::ULCorner:
        return ACS_ULCORNER;
    case LineGlyph::URCorner:
        return ACS_URCORNER;
    case LineGlyph::LLCorner:
        return ACS_LLCORNER;
    case LineGlyph::LRCorner:
        return ACS_LRCORNER;
    case LineGlyph::LTee:
        return ACS_LTEE;
    case LineGlyph::RTee:
        return ACS_RTEE;
    case LineGlyph::TTee:
        return ACS_TTEE;
    case LineGlyph::BTee:
        return ACS_BTEE;
    case LineGlyph::Plus:
        return ACS_PLUS;
    case LineGlyph::Board:
    case LineGlyph::CkBoard:
    case LineGlyph::Block:
        return shade_of(acsc, g);
    case LineGlyph::None:
        break;
    }
    return 0;
}

} // namespace

void TerminalBackend::setup_colours() {
    std::fill(std::begin(pairs_), std::end(pairs_), short{0});
    next_pair_ = 1;
    colour_mode_ = ColourMode::Mono;
    if (!has_colors() || start_color() != OK) return;
    colour_mode_ = COLORS >= 16 ? ColourMode::Sixteen : ColourMode::Eight;
}

short TerminalBackend::pair_for(int fg, int bg) {
    // Eight colours make 64 combinations, one more than the 63 pairs that
    // such terminals have besides pair 0, which ncurses takes as light grey
    // on black: that one goes to pair 0.
    if (fg == 7 && bg == 0 && COLOR_PAIRS <= 8 * 8) return 0;
    short& pair = pairs_[fg * 8 + bg];
    if (pair == 0 && next_pair_ < COLOR_PAIRS && next_pair_ <= 0x7FFF) {
        const short fg_index = static_cast<short>(kPcToAnsi[fg & 7] + ((fg & 8) != 0 ? 8 : 0));
        if (init_pair(static_cast<short>(next_pair_), fg_index, kPcToAnsi[bg]) == OK)
            pair = static_cast<short>(next_pair_++);
    }
    return pair; // 0, the terminal's own colours, once the pairs have run out
}

void TerminalBackend::draw_cell(int row, int col, const Cell& cell) {
    const int fg = cell.attr & 0x0F;
    const int bg = (cell.attr >> 4) & 0x07;
    unsigned char ch = cell.ch;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    switch (colour_mode_) {
    case ColourMode::Sixteen:
        pair = pair_for(fg, bg);
        break;
    case ColourMode::Eight:
        pair = pair_for(fg & 7, bg);
        if ((fg & 8) != 0) attrs |= A_BOLD;
        break;
    case ColourMode::Mono:
        // As the PC's monochrome mode 7 shows the attributes; but a light
        // background is reverse video whatever the foreground, so that a
        // coloured letter on a bar (the current item's hot letter) stays
        // part of the bar, marked by an underline.
        if (bg == 7) {
            attrs |= A_REVERSE;
            if ((fg & 7) != 0 && (fg & 7) != 7) attrs |= A_UNDERLINE;
        } else if ((fg & 7) == 0 && bg == 0)
            ch = ' '; // invisible
        else if ((fg & 7) == 1 && bg == 0)
            attrs |= A_UNDERLINE;
        if ((fg & 8) != 0 && !((fg & 7) == 0 && bg == 0)) attrs |= A_BOLD;
        break;
    }
    const int y = top_ + row;
    const int x = left_ + col;
    if (utf8_) {
        const wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
        cchar_t cc{};
        setcchar(&cc, text, attrs, pair, nullptr);
        mvwadd_wch(stdscr, y, x, &cc);
    } else {
        chtype glyph = acs_of(acsc_, cp437_line_glyph(ch));
        if (glyph == 0) glyph = static_cast<unsigned char>(cp437_to_ascii(ch));
        mvwaddch(stdscr, y, x, glyph | attrs | static_cast<chtype>(COLOR_PAIR(pair)));
    }
}

void TerminalBackend::draw_notice() {
    // Each line word-wrapped to the terminal's width, the block centred.
    char wrapped[8][kCols + 1];
    int count = 0;
    const int width = std::max(1, std::min(COLS, kCols));
    for (const char* p = notice_; *p != '\0' && count < 8;) {
        int n = static_cast<int>(std::strcspn(p, "\n")); // the rest of this line
        if (n > width) {
            n = width;
            while (n > 0 && p[n] != ' ')
                --n;
            if (n == 0) n = width;
        }
        std::memcpy(wrapped[count], p, static_cast<std::size_t>(n));
        wrapped[count][n] = '\0';
        ++count;
        p += n;
        while (*p == ' ')
            ++p;
        if (*p == '\n') ++p;
    }
    const int first = std::max(0, (LINES - count) / 2);
    for (int i = 0; i < count && first + i < LINES; ++i) {
        const int len = static_cast<int>(std::strlen(wrapped[i]));
        mvwaddnstr(stdscr, first + i, std::max(0, (COLS - len) / 2), wrapped[i], COLS);
    }
}

void TerminalBackend::place_cursor() {
    const bool visible = !too_small_ && wanted_.cursor_visible() && wanted_.cursor_row() >= 0 &&
                         wanted_.cursor_row() < rows_ && wanted_.cursor_col() >= 0 &&
                         wanted_.cursor_col() < kCols;
    if (visible) {
        leaveok(stdscr, FALSE);
        wmove(stdscr, top_ + wanted_.cursor_row(), left_ + wanted_.cursor_col());
    } else {
        leaveok(stdscr, TRUE);
    }
    const int want = visible ? 1 : 0;
    if (want != cursor_shown_) {
        curs_set(want);
        cursor_shown_ = want;
    }
}

void TerminalBackend::update() {
    place_cursor();
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalBackend::redraw() {
    // 24 rows show the screen's first 24 (its windows are laid out for
    // them); 25 and more show it whole, centred.
    too_small_ = LINES < kRows - 1 || COLS < kCols;
    const int rows = LINES >= kRows ? kRows : kRows - 1;
    if (!too_small_ && rows != rows_) {
        rows_ = rows;
        vscreen().set_rows(rows);
        relayout_ = true;
    }
    top_ = too_small_ ? 0 : (LINES - rows_) / 2;
    left_ = too_small_ ? 0 : (COLS - kCols) / 2;
    // Ctrl-C on the notice is a key that asks to quit (notice_key).
    set_interrupt_key(!too_small_);
    werase(stdscr);
    clearok(curscr, TRUE);
    if (too_small_) {
        draw_notice();
        shown_valid_ = false;
    } else {
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < kCols; ++c)
                draw_cell(r, c, wanted_.at(r, c));
        shown_ = wanted_;
        shown_valid_ = true;
    }
    update();
}

void TerminalBackend::present(const VScreen& screen) {
    if (screen_ == nullptr) return;
    wanted_ = screen;
    handle_signals();
    if (too_small_) return;
    if (!shown_valid_) {
        redraw();
        return;
    }
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < kCols; ++c)
            if (!(wanted_.at(r, c) == shown_.at(r, c))) draw_cell(r, c, wanted_.at(r, c));
    shown_ = wanted_;
    update();
}

} // namespace kit
