// The kit's modal pop-up text window: a read-only text of LF-separated lines
// in a frame with a title, a prompt line and a vertical scroll bar, scrolled
// by keys and the mouse until Esc. It knows nothing of where the text comes from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/window.h"

namespace kit {

// The widest line the window can show: the screen less the frame. Longer
// lines of the text are broken to it (see break_lines).
inline constexpr int kTextMaxWidth = kCols - 2;

// Scroll bar characters of code page 437, drawn in the border colour.
inline constexpr unsigned char kScrollUp = 0x1E;    // arrow at the top of the bar
inline constexpr unsigned char kScrollDown = 0x1F;  // arrow at the bottom of the bar
inline constexpr unsigned char kScrollTrack = 0xB0; // the track between the arrows
inline constexpr unsigned char kScrollThumb = 0xDB; // where the view stands in the text
inline constexpr unsigned char kScrollBoth = 0x12;  // the whole bar of a one-row window

// Splits a zero-terminated text into its lines at LF. A final LF ends the
// last line rather than starting an empty one; CR bytes are dropped and a
// tab advances to the next multiple of 8 columns. A line wider than
// max_width is broken at its last blank that leaves at most max_width
// characters before it, the blank itself dropped; with no such blank it is
// cut hard at max_width. The rest goes through the same rule.
std::vector<std::string> break_lines(const char* text, int max_width = kTextMaxWidth);

class TextWindow final : public Window {
  public:
    // Opens (but does not show) the window. row and col are the frame's top
    // left corner, height and width the text area; -1 centres on the screen
    // or sizes to the text. The window never exceeds the screen (on a
    // terminal of 24 rows, it and its shadow stay within them: popup_rows)
    // and keeps at least one row and one column. The frame is drawn in the
    // text colour.
    TextWindow(const char* title, const char* text, int row, int col, int height, int width,
               std::uint8_t colour, std::int16_t help_chapter, Border border, bool scroll_bar);

    // Shows the window and runs it modally until Esc or a click outside it;
    // returns 0. The window stays shown: take_off() (or the destructor)
    // restores what lay beneath.
    //
    // Keys: Up/Down a line, PgUp/PgDn a page, Home/End to the top and the
    // bottom, Left/Right 5 columns, Ctrl-Left/Ctrl-Right to the left and
    // right ends, F1 asks for help on the window's own chapter, the mouse
    // wheel kWheelLines lines; all other keys are ignored. Mouse (left button): a click on the
    // bar's arrows scrolls a line, on its track above or below the thumb a page; a press on the
    // rest of the frame drags the window; a click outside closes it.
    int run();
    // Enter closes the window too, as Esc does: for a text that is read
    // once and done with, such as a report at the end of a task.
    void set_enter_closes(bool on) { enter_closes_ = on; }
    // Without, a click outside does nothing: for a report that a stray
    // click must not take away before it is read.
    void set_click_outside_closes(bool on) { click_outside_closes_ = on; }

    int line_count() const { return static_cast<int>(lines_.size()); }
    int text_width() const { return widest_; }
    int top_line() const { return top_; }     // first line shown
    int left_column() const { return left_; } // first column shown
    bool has_scroll_bar() const { return scroll_bar_; }

  protected:
    void paint_content(VScreen& s) const override;
    // Laid out again for the rows shown, as it would be opened on them: a
    // window opened on 25 rows keeps its frame and shadow on 24.
    void fit(int rows) override;

  private:
    int max_top() const;
    int max_left() const;
    void scroll_to(int top, int left);
    bool handle_key(int key);               // false: the window closes
    bool handle_mouse(const MouseEvent& m); // false: the window closes
    bool scroll_bar_click(int screen_row, int screen_col);
    // The thumb's first row and row count within the track, which has `track` rows.
    void thumb(int track, int& first, int& size) const;

    std::vector<std::string> lines_;
    int widest_ = 0;
    int asked_height_ = 1; // the text rows asked for, before the screen's limit
    int top_ = 0, left_ = 0;
    std::int16_t help_chapter_ = 0;
    bool scroll_bar_ = false;
    bool enter_closes_ = false;
    bool click_outside_closes_ = true;
};

} // namespace kit
