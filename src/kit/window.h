// Windows on the virtual screen: position, size, colours, border with title
// and prompt line, shadow, the opening explode effect, and dragging by the
// border. Shown windows form one stack; the screen is always the stack
// painted from the bottom up, so taking a window off restores what lay
// beneath it.
#pragma once

#include <cstdint>
#include <string>

#include "kit/backend.h"
#include "kit/palette.h"

namespace kit {

enum class Border { None, Plain, Titled };

inline constexpr int kBorderMove = 1;   // drag the border to move the window
inline constexpr int kBorderResize = 2; // drag a corner to resize it

// Box characters of code page 437.
inline constexpr unsigned char kBoxTopLeft = 0xDA;
inline constexpr unsigned char kBoxHorizontal = 0xC4;
inline constexpr unsigned char kBoxTopRight = 0xBF;
inline constexpr unsigned char kBoxVertical = 0xB3;
inline constexpr unsigned char kBoxBottomRight = 0xD9;
inline constexpr unsigned char kBoxBottomLeft = 0xC0;

class Window {
  public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void set_position(int row, int col);
    void set_height(int rows); // inner rows
    void set_width(int cols);  // inner columns
    void set_window_colour(std::uint8_t attr) { window_attr_ = attr; }
    void set_border(Border b) { border_ = b; }
    void set_border_colour(std::uint8_t attr) {
        border_attr_ = attr;
        has_border_attr_ = true;
    }
    void set_title(const char* title) { title_ = title ? title : ""; }
    void set_prompt(const char* prompt); // the prompt line; dropped by a plain box
    void set_border_features(int features) { features_ = features; }
    void set_shadow(bool on) { shadow_ = on; }
    void set_shadow_attr(std::uint8_t attr) { shadow_attr_ = attr; }
    void set_explode(bool on) { explode_ = on; }
    // A window that would reach below the rows the terminal shows (a
    // screen-filling one on a terminal of 24 rows) is shortened to end on
    // the last of them, and grows back when they come back. Off, a window
    // keeps its height wherever it stands.
    void set_fit_height(bool on) { fit_height_ = on; }

    int row() const { return row_; }
    int col() const { return col_; }
    int height() const { return height_; }
    int width() const { return width_; }
    std::uint8_t window_colour() const { return window_attr_; }
    std::uint8_t border_colour() const { return has_border_attr_ ? border_attr_ : window_attr_; }
    const std::string& prompt() const { return prompt_; }
    bool shown() const { return shown_; }
    bool has_shadow() const { return shadow_; }
    int border_size() const { return border_ == Border::None ? 0 : 1; }
    // Screen position of a cell of the inner area.
    int screen_row(int inner_row) const { return row_ + border_size() + inner_row; }
    int screen_col(int inner_col) const { return col_ + border_size() + inner_col; }

    // Puts the window on top of the stack (with the explode effect the first
    // time) and draws the screen; a shown window is drawn again.
    void show();
    // Takes the window off the stack and redraws what lay beneath.
    void take_off();

    // Mouse on this window: a press on the border starts a drag that moves
    // the window (or resizes it from a corner) as its features allow, reading
    // events until the button is released. Returns false when the press is
    // not on the border.
    bool drag_border(const MouseEvent& press);
    bool inside(int screen_row, int screen_col) const; // border included
    // The lowest screen row that the window covers, its shadow included.
    int lowest_row() const;

    // Paints the whole window (border, inner area, shadow) onto the screen.
    void paint(VScreen& s) const;

  protected:
    // Paints the inner area's content; the background is already filled.
    virtual void paint_content(VScreen& s) const = 0;
    // Where the cursor belongs when this window is on top; false hides it.
    virtual bool cursor(int& screen_row, int& screen_col) const;
    // The smallest inner area that resizing from a corner leaves: 1 by 1
    // unless the window's content needs more to stay in sight.
    virtual void min_inner_size(int& rows, int& cols) const;
    // The height (and place) for the rows the terminal shows, before each
    // drawing: by default a fit_height window is shortened to end on the
    // last of them and grows back when they come back.
    virtual void fit(int rows);

  private:
    void paint_border(VScreen& s) const;
    void paint_shadow(VScreen& s) const;
    void explode() const;
    friend void redraw();

    int row_ = 0, col_ = 0, height_ = 1, width_ = 1;
    int set_height_ = 1; // the height as given (or dragged), before fitting
    std::uint8_t window_attr_ = palette::kPlain, border_attr_ = palette::kPlain;
    std::uint8_t shadow_attr_ = palette::kDialogShadow;
    bool has_border_attr_ = false;
    Border border_ = Border::Plain;
    std::string title_, prompt_;
    int features_ = 0;
    bool shadow_ = false, explode_ = false, fit_height_ = false;
    bool shown_ = false, exploded_ = false;
};

// Paints the stack of shown windows onto the virtual screen and presents it;
// windows that fit their height to the rows shown are fitted first.
void redraw();
// The window on top of the stack, or none.
Window* top_window();
// The lowest screen row that any shown window or its shadow covers, of the
// windows from the stack's `from`th up (0: the bottom one); -1 for none.
int lowest_covered_row(int from = 0);

// Placing a pop-up of `outer` rows (its frame included) in the rows the
// terminal shows. On a full screen a shadow below the last row falls off
// it, as ever; on a terminal of fewer rows the window and its shadow both
// stay within them. The most rows it may have inside a frame of `frame`
// rows, and its top row: `row`, or centred on the full screen for -1,
// moved up only as far as it must.
int popup_rows(int frame, bool shadow);
int popup_row(int row, int outer, bool shadow);

} // namespace kit
