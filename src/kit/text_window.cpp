// The pop-up text window: line breaking, placement, drawing of the text and
// its scroll bar, and the modal loop over keys and mouse events.
#include "kit/text_window.h"

#include <algorithm>
#include <stdexcept>

#include "kit/keys.h"
#include "kit/popup.h"
#include "kit/sed.h"

namespace kit {

namespace {

constexpr int kTabStop = 8;
constexpr int kSideStep = 5; // columns moved by Left and Right

// Each tab pads to the next multiple of 8 columns, counted from the start of the text line:
// "ab\tc" gets 6 blanks, which puts c at column 8. This has to come before breaking, so that
// string length equals columns shown.
std::string expand_tabs(const std::string& raw) {
    std::string out;
    for (char ch : raw) {
        if (ch == '\t')
            out.append(static_cast<std::size_t>(kTabStop - static_cast<int>(out.size()) % kTabStop),
                       ' ');
        else
            out += ch;
    }
    return out;
}

void trim_right(std::string& s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

// Appends `line` to `out` in pieces of at most max_width characters.
void break_line(std::string line, int max_width, std::vector<std::string>& out) {
    const auto max = static_cast<std::size_t>(max_width);
    // With max 5, "hello world" finds its blank at index 5, gives "hello" and goes on with
    // "world", which fits and is pushed below the loop.
    while (line.size() > max) {
        // A blank at index max still leaves max characters before it.
        std::string piece;
        std::size_t rest = max;
        const std::size_t blank = line.find_last_of(' ', max);
        if (blank != std::string::npos && blank > 0) {
            piece = line.substr(0, blank);
            trim_right(piece);
            rest = blank + 1;
        }
        // No usable blank, or nothing but indentation before it: the line is cut hard at max, so a
        // long word is split rather than lost.
        if (piece.empty()) {
            piece = line.substr(0, max);
            rest = max;
        }
        out.push_back(std::move(piece));
        // Blanks at a break are dropped, so a continued piece starts with its word. As rest is at
        // least 1, the line gets shorter in each pass and the loop ends.
        const std::size_t next = line.find_first_not_of(' ', rest);
        if (next == std::string::npos) return; // only blanks were left
        line.erase(0, next);
    }
    out.push_back(std::move(line));
}

} // namespace

std::vector<std::string> break_lines(const char* text, int max_width) {
    std::vector<std::string> lines;
    if (text == nullptr) return lines;
    // A width of 0 would make break_line cut empty pieces forever.
    max_width = std::max(max_width, 1);
    std::string raw;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        if (*p == '\n') {
            // An empty raw still gives an empty line, so two LFs in a row keep the blank line
            // between paragraphs.
            break_line(expand_tabs(raw), max_width, lines);
            raw.clear();
        } else if (*p != '\r') {
            raw += *p;
        }
    }
    // Text after the last LF is a line of its own; a final LF ends one.
    if (!raw.empty() || (p != text && p[-1] != '\n'))
        break_line(expand_tabs(raw), max_width, lines);
    return lines;
}

TextWindow::TextWindow(const char* title, const char* text, int row, int col, int height, int width,
                       std::uint8_t colour, std::int16_t help_chapter, Border border,
                       bool scroll_bar)
    : lines_(break_lines(text)), help_chapter_(help_chapter),
      scroll_bar_(scroll_bar && border != Border::None) {
    for (const std::string& l : lines_)
        widest_ = std::max(widest_, static_cast<int>(l.size()));
    // The border is set before the sizes are worked out, because border_size() goes into frame and
    // so into the limits for height, width and position.
    set_border(border);
    const bool shadow = popup_shadow() >= 0;
    if (shadow) {
        set_shadow(true);
        set_shadow_attr(static_cast<std::uint8_t>(popup_shadow()));
    }
    const int frame = 2 * border_size();
    // A negative height asks for as many rows as there are lines, and an empty text still gets
    // one. The wish is stored uncut, so that fit() can work from it again instead of from an
    // already reduced height.
    asked_height_ = std::max(1, height >= 0 ? height : line_count());
    const int h = std::clamp(asked_height_, 1, popup_rows(frame, shadow));
    const int w = std::clamp(width >= 0 ? width : widest_, 1, kCols - frame);
    set_height(h);
    set_width(w);
    // Centred where -1 is given; a given position is kept on the screen.
    const int max_col = kCols - w - frame;
    set_position(popup_row(row, h + frame, shadow),
                 col >= 0 ? std::min(col, max_col) : max_col / 2);
    set_title(title);
    set_window_colour(colour);
    set_border_features(kBorderMove);
}

// Recomputes height and row from the height first asked for; width and column stay. A taller
// window has a smaller max_top(), so top_ is pulled back to keep the last page filled.
void TextWindow::fit(int) {
    const int frame = 2 * border_size();
    const int h = std::clamp(asked_height_, 1, popup_rows(frame, has_shadow()));
    set_height(h);
    set_position(popup_row(row(), h + frame, has_shadow()), col());
    top_ = std::min(top_, max_top());
}

int TextWindow::max_top() const {
    return std::max(0, line_count() - this->height());
}
int TextWindow::max_left() const {
    return std::max(0, widest_ - this->width());
}

// Callers may pass positions out of range, such as top_ - page near the start; they are clamped
// here. The window is drawn again only when the position really changes.
void TextWindow::scroll_to(int top, int left) {
    top = std::clamp(top, 0, max_top());
    left = std::clamp(left, 0, max_left());
    if (top == top_ && left == left_) return;
    top_ = top;
    left_ = left;
    redraw();
}

int TextWindow::run() {
    show();
    Backend* be = backend();
    if (be == nullptr) throw std::logic_error("kit: running a text window with no display open");
    for (;;) {
        const Event e = be->read_event();
        // Both handlers return true to stay open and false to close.
        const bool open = e.type == Event::Type::Key ? handle_key(e.key) : handle_mouse(e.mouse);
        if (!open) return 0;
    }
}

bool TextWindow::handle_key(int key) {
    const int page = height();
    switch (key) {
    case kKeyEsc:
        return false;
    case kKeyEnter:
        return !enter_closes_;
    case kKeyUp:
        scroll_to(top_ - 1, left_);
        break;
    case kKeyDown:
        scroll_to(top_ + 1, left_);
        break;
    case kKeyPgUp:
        scroll_to(top_ - page, left_);
        break;
    case kKeyPgDn:
        scroll_to(top_ + page, left_);
        break;
    case kKeyHome:
        scroll_to(0, left_);
        break;
    case kKeyEnd:
        scroll_to(max_top(), left_);
        break;
    case kKeyLeft:
        scroll_to(top_, left_ - kSideStep);
        break;
    case kKeyRight:
        scroll_to(top_, left_ + kSideStep);
        break;
    case kKeyCtrlLeft:
        scroll_to(top_, 0);
        break;
    case kKeyCtrlRight:
        scroll_to(top_, max_left());
        break;
    case kWheelUp:
        scroll_to(top_ - kWheelLines, left_);
        break;
    case kWheelDown:
        scroll_to(top_ + kWheelLines, left_);
        break;
    case kKeyF1:
        // The text is the window's one field.
        request_help(help_chapter_, 1);
        redraw();
        break;
    default:
        break;
    }
    return true;
}

bool TextWindow::handle_mouse(const MouseEvent& m) {
    if (m.action != MouseAction::Press || m.button != 0) return true;
    if (!inside(m.row, m.col)) return !click_outside_closes_;
    // Asked before drag_border, since the bar lies on the right border and its clicks must scroll.
    if (scroll_bar_click(m.row, m.col)) return true;
    drag_border(m);
    return true;
}

// True means the click belonged to the bar, even if nothing scrolled, as on the thumb itself. The
// border takes column col(), the text the next width() columns, and the bar the one after them.
bool TextWindow::scroll_bar_click(int r, int c) {
    const int h = height();
    if (!scroll_bar_ || c != col() + width() + 1 || r <= row() || r > row() + h) return false;
    const int inner = r - row() - 1;
    if (h == 1) return true;
    if (inner == 0) {
        scroll_to(top_ - 1, left_);
    } else if (inner == h - 1) {
        scroll_to(top_ + 1, left_);
    } else {
        int first = 0, size = 0;
        thumb(h - 2, first, size);
        if (inner - 1 < first)
            scroll_to(top_ - h, left_);
        else if (inner - 1 >= first + size)
            scroll_to(top_ + h, left_);
    }
    return true;
}

// The thumb is as long as the shown part is of the text, and stands at the
// top of the track only at the text's top and at its bottom only at its end.
void TextWindow::thumb(int track, int& first, int& size) const {
    const int mt = max_top();
    // All lines are shown: the thumb fills the track, and the division by mt below is avoided.
    if (mt == 0) {
        first = 0;
        size = track;
        return;
    }
    size = std::clamp(track * height() / line_count(), 1, track);
    const int room = track - size;
    // Rounded to the nearest cell. With 100 lines, height 12 and track 10, size is 1, room 9 and
    // mt 88; top_ 44 gives (792 + 88) / 176 = 5.
    first = (2 * room * top_ + mt) / (2 * mt);
    // In the same example top_ 1 rounds to 0 and is moved to 1, while top_ 87 rounds to 9 and is
    // moved back to 8.
    if (top_ > 0 && first == 0 && room > 0) first = 1;
    if (top_ < mt && first == room && first > (top_ > 0 ? 1 : 0)) --first;
}

void TextWindow::paint_content(VScreen& s) const {
    const int h = height(), w = width();
    const std::uint8_t attr = window_colour();
    for (int r = 0; r < h && top_ + r < line_count(); ++r) {
        const std::string& l = lines_[static_cast<std::size_t>(top_ + r)];
        // A line shorter than left_ draws nothing; cells without text are not written here.
        for (int c = 0; c < w && left_ + c < static_cast<int>(l.size()); ++c)
            s.put(screen_row(r), screen_col(c),
                  static_cast<unsigned char>(l[static_cast<std::size_t>(left_ + c)]), attr);
    }
    if (!scroll_bar_) return;
    // One past the last text column, which is the right border; the constructor turns the bar off
    // when there is no border.
    const int bar_col = screen_col(w);
    const std::uint8_t bar_attr = border_colour();
    if (h == 1) {
        s.put(screen_row(0), bar_col, kScrollBoth, bar_attr);
        return;
    }
    s.put(screen_row(0), bar_col, kScrollUp, bar_attr);
    s.put(screen_row(h - 1), bar_col, kScrollDown, bar_attr);
    int first = 0, size = 0;
    // The same call as in scroll_bar_click, so clicks match the thumb as drawn.
    thumb(h - 2, first, size);
    for (int i = 0; i < h - 2; ++i)
        s.put(screen_row(1 + i), bar_col,
              i >= first && i < first + size ? kScrollThumb : kScrollTrack, bar_attr);
}

} // namespace kit
