/*
 * Keeps the shown windows in one bottom-first list and rebuilds the virtual screen from that list
 * rather than saving the cells under a window. Adding or removing a window ends in redraw, which
 * clears the screen, fits the windows to the rows shown, paints them bottom up and presents the
 * result if there is a backend. Dragging runs its own event loop and redraws as the mouse moves.
 * Setters other than set_prompt change only fields, so a shown window needs a redraw afterwards.
 */
#include "kit/window.h"

#include <algorithm>
#include <vector>

namespace kit {

namespace {

// Shown windows, bottom first.
// Never destroyed, so that windows still open when the run ends need no
// order of destruction.
std::vector<Window*>& stack() {
    static auto* windows = new std::vector<Window*>;
    return *windows;
}

constexpr int kExplodePauseMs = 15;

} // namespace

Window::Window() = default;

// The derived part is already gone here, so take_off must erase the window before it redraws:
// painting it now would call the pure virtual paint_content.
Window::~Window() {
    if (shown_) take_off();
}

void Window::set_position(int row, int col) {
    row_ = row;
    col_ = col;
}

void Window::set_height(int rows) {
    height_ = std::max(rows, 1);
    set_height_ = height_;
}

void Window::fit(int rows) {
    if (!fit_height_) return;
    const int frame = 2 * border_size();
    // Computed from set_height_, not height_, so a shortened window can grow back. With a border
    // at row 0 and 23 rows asked for, 24 screen rows give 22, and 25 give 23 again.
    height_ = std::max(1, std::min(set_height_, rows - row_ - frame));
}

int Window::lowest_row() const {
    // The sum is the row just below the window, where the shadow falls. A bordered window at row 5
    // with 3 inner rows covers 5 to 9, its shadow 10.
    return row_ + height_ + 2 * border_size() - (shadow_ ? 0 : 1);
}
void Window::set_width(int cols) {
    width_ = std::max(cols, 1);
}

void Window::set_prompt(const char* prompt) {
    prompt_ = prompt ? prompt : "";
    if (shown_) redraw();
}

bool Window::inside(int r, int c) const {
    int b = border_size();
    return r >= row_ && r < row_ + height_ + 2 * b && c >= col_ && c < col_ + width_ + 2 * b;
}

void Window::show() {
    if (!shown_) {
        // Fitted before the effect, whose outlines are derived from height_. The window joins the
        // stack only afterwards, so the redraw inside explode shows just what lies beneath it.
        fit(vscreen().rows());
        if (explode_ && !exploded_) explode();
        exploded_ = true;
        stack().push_back(this);
        shown_ = true;
    }
    redraw();
}

void Window::take_off() {
    if (!shown_) return;
    auto& windows = stack();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    shown_ = false;
    redraw();
}

void Window::paint(VScreen& s) const {
    int b = border_size();
    for (int r = 0; r < height_ + 2 * b; ++r)
        for (int c = 0; c < width_ + 2 * b; ++c)
            s.put(row_ + r, col_ + c, ' ', window_attr_);
    if (b) paint_border(s);
    paint_content(s);
    if (shadow_) paint_shadow(s);
}

void Window::paint_border(VScreen& s) const {
    const std::uint8_t a = border_colour();
    const int top = row_, bottom = row_ + height_ + 1;
    const int left = col_, right = col_ + width_ + 1;
    for (int c = left + 1; c < right; ++c) {
        s.put(top, c, kBoxHorizontal, a);
        s.put(bottom, c, kBoxHorizontal, a);
    }
    for (int r = top + 1; r < bottom; ++r) {
        s.put(r, left, kBoxVertical, a);
        s.put(r, right, kBoxVertical, a);
    }
    s.put(top, left, kBoxTopLeft, a);
    s.put(top, right, kBoxTopRight, a);
    s.put(bottom, left, kBoxBottomLeft, a);
    s.put(bottom, right, kBoxBottomRight, a);
    if (border_ != Border::Titled) return;

    const int title_len = static_cast<int>(title_.size());
    // A title of 7 in a width of 20 starts 6 cells in; one wider than the window starts at 0 and
    // is cut at the right corner.
    const int start = std::max(0, (width_ - title_len) / 2);
    for (int i = 0; i < title_len && start + i < width_; ++i)
        s.put(top, left + 1 + start + i,
              static_cast<unsigned char>(title_[static_cast<std::size_t>(i)]), a);
    const int prompt_len = static_cast<int>(prompt_.size());
    for (int i = 0; i < prompt_len && i < width_; ++i)
        s.put(bottom, left + 1 + i,
              static_cast<unsigned char>(prompt_[static_cast<std::size_t>(i)]), a);
}

// The shadow darkens what lies beneath: characters stay, attributes change.
void Window::paint_shadow(VScreen& s) const {
    const int b = border_size();
    const int outer_h = height_ + 2 * b, outer_w = width_ + 2 * b;
    // This column runs one row past the window and so includes the shadow's corner; the row below
    // can stop short of it.
    for (int r = row_ + 1; r <= row_ + outer_h; ++r)
        s.set_attr(r, col_ + outer_w, shadow_attr_);
    for (int c = col_ + 1; c < col_ + outer_w; ++c)
        s.set_attr(row_ + outer_h, c, shadow_attr_);
}

void Window::min_inner_size(int& rows, int& cols) const {
    rows = 1;
    cols = 1;
}

bool Window::cursor(int&, int&) const {
    return false;
}

// Three outlines grow from the middle third to the middle three fifths of
// the inner area, each drawn, held and blanked, before the window appears.
void Window::explode() const {
    VScreen& s = vscreen();
    redraw();
    for (int i = 3; i <= 5; ++i) {
        // For 12 inner rows the outlines span rows 4 to 8, 3 to 9, then 2 to 10.
        const int top = height_ / i, bottom = height_ - height_ / i;
        const int left = width_ / i, right = width_ - width_ / i;
        auto outline = [&](bool blank) {
            auto put = [&](int r, int c, unsigned char ch) {
                s.put(screen_row(r), screen_col(c), blank ? ' ' : ch, window_attr_);
            };
            for (int c = left + 1; c < right; ++c) {
                put(top, c, kBoxHorizontal);
                put(bottom, c, kBoxHorizontal);
            }
            for (int r = top + 1; r < bottom; ++r) {
                put(r, left, kBoxVertical);
                put(r, right, kBoxVertical);
            }
            put(top, left, kBoxTopLeft);
            put(top, right, kBoxTopRight);
            put(bottom, left, kBoxBottomLeft);
            put(bottom, right, kBoxBottomRight);
        };
        outline(false);
        if (Backend* be = backend()) {
            be->present(s);
            be->pause_ms(kExplodePauseMs);
        }
        outline(true);
    }
}

bool Window::drag_border(const MouseEvent& press) {
    if (border_size() == 0 || !inside(press.row, press.col)) return false;
    const int top = row_, bottom = row_ + height_ + 1;
    const int left = col_, right = col_ + width_ + 1;
    const bool on_row = press.row == top || press.row == bottom;
    const bool on_col = press.col == left || press.col == right;
    if (!on_row && !on_col) return false;
    const bool corner = on_row && on_col;
    // A press on the border counts as handled even when the feature is off, so the caller still
    // gets true.
    if (corner ? !(features_ & kBorderResize) : !(features_ & kBorderMove)) return true;

    Backend* be = backend();
    if (be == nullptr) return true;
    // Each step is measured from the press and these starting edges, so a drag past a limit and
    // back returns the window to its place.
    const int orig_top = top, orig_bottom = bottom, orig_left = left, orig_right = right;
    int min_rows = 1, min_cols = 1;
    min_inner_size(min_rows, min_cols);
    for (;;) {
        Event e = be->read_event();
        if (e.type != Event::Type::Mouse) continue;
        // The release's own position is not applied; the window stays where the last mouse event
        // before it left it.
        if (e.mouse.action == MouseAction::Release) break;
        const int dr = e.mouse.row - press.row, dc = e.mouse.col - press.col;
        // Within the rows the terminal shows.
        const int rows = vscreen().rows();
        if (!corner) {
            const int h = orig_bottom - orig_top + 1, w = orig_right - orig_left + 1;
            row_ = std::clamp(orig_top + dr, 0, std::max(0, rows - h));
            col_ = std::clamp(orig_left + dc, 0, std::max(0, kCols - w));
        } else {
            int t = orig_top, b = orig_bottom, l = orig_left, r = orig_right;
            // Never smaller than what keeps the content in sight.
            const int least_b = orig_top + 1 + min_rows, least_r = orig_left + 1 + min_cols;
            // Only the pressed edges move. With the bottom at 10 and one row required, the top
            // stops at 8, leaving row 9 inside.
            if (press.row == orig_top)
                t = std::clamp(orig_top + dr, 0, std::max(0, orig_bottom - 1 - min_rows));
            else
                b = std::clamp(orig_bottom + dr, least_b, std::max(least_b, rows - 1));
            if (press.col == orig_left)
                l = std::clamp(orig_left + dc, 0, std::max(0, orig_right - 1 - min_cols));
            else
                r = std::clamp(orig_right + dc, least_r, std::max(least_r, kCols - 1));
            row_ = t;
            col_ = l;
            height_ = b - t - 1;
            // Without this, the redraw below would fit a fit_height window back to its height
            // before the drag.
            set_height_ = height_;
            width_ = r - l - 1;
        }
        redraw();
    }
    return true;
}

Window* top_window() {
    return stack().empty() ? nullptr : stack().back();
}

int lowest_covered_row(int from) {
    int lowest = -1;
    const auto& windows = stack();
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < windows.size(); ++i)
        lowest = std::max(lowest, windows[i]->lowest_row());
    return lowest;
}

namespace {
// The last row that a pop-up and its shadow may reach.
int last_row(bool shadow) {
    // With 24 rows shown, fewer than kRows, a shadowed pop-up may end on row 22, leaving row 23
    // for the shadow.
    const int shown = vscreen().rows();
    return shown < kRows ? shown - 1 - (shadow ? 1 : 0) : kRows - 1;
}
} // namespace

int popup_rows(int frame, bool shadow) {
    // On those 24 rows a frame of 2 leaves 21 inner rows.
    return std::max(1, last_row(shadow) + 1 - frame);
}

int popup_row(int row, int outer, bool shadow) {
    // Any negative row centres, on kRows rather than the rows shown. A shadowed pop-up of 10 rows
    // asked for at row 15 moves up to 13 on 24 rows.
    const int wanted = row >= 0 ? row : (kRows - outer) / 2;
    return std::max(0, std::min(wanted, last_row(shadow) + 1 - outer));
}

void redraw() {
    VScreen& s = vscreen();
    s.clear(palette::kPlain);
    for (Window* w : stack())
        w->fit(s.rows());
    for (const Window* w : stack())
        w->paint(s);
    // Only the top window may show the cursor; with an empty stack it is hidden at 0, 0.
    int r = 0, c = 0;
    const Window* top = top_window();
    const bool visible = top != nullptr && top->cursor(r, c);
    s.set_cursor(r, c, visible);
    if (Backend* be = backend()) be->present(s);
}

} // namespace kit
