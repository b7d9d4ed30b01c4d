// Message pop-ups: the modal one with its " Ok " button, and the one that
// stays up without waiting, optionally with a progress bar beneath it.
#include "kit/popup.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/fields.h"
#include "kit/palette.h"
#include "kit/sed.h"

namespace kit {

namespace {

int shadow_attr = -1;

std::vector<std::string> split_lines(const char* text) {
    std::vector<std::string> lines(1);
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            lines.emplace_back();
        else
            lines.back() += *p;
    }
    return lines;
}

int longest(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines)
        n = std::max(n, l.size());
    return static_cast<int>(n);
}

// Where -1 is given: centred, and sized to what the window holds.
void place(Window& w, int row, int col, int height, int width, int need_h, int need_w) {
    const int b = 2;
    const bool shadow = shadow_attr >= 0;
    const int h = std::clamp(height >= 0 ? height : need_h, 1, popup_rows(b, shadow));
    const int wd = std::clamp(width >= 0 ? width : need_w, 1, kCols - b);
    w.set_height(h);
    w.set_width(wd);
    w.set_position(popup_row(row, h + b, shadow), col >= 0 ? col : (kCols - wd - b) / 2);
}

void apply_shadow(Window& w) {
    if (shadow_attr < 0) return;
    w.set_shadow(true);
    w.set_shadow_attr(static_cast<std::uint8_t>(shadow_attr));
}

class MessageWindow final : public Window {
  public:
    MessageWindow(const char* text, bool bar) : lines_(split_lines(text)), bar_(bar) {}
    int text_rows() const { return static_cast<int>(lines_.size()); }
    int text_width() const { return longest(lines_); }
    bool has_bar() const { return bar_; }
    // A new text in the rows the first one had: a line more is dropped,
    // one less leaves its row empty. True when it differs.
    bool set_text(const char* text) {
        std::vector<std::string> lines = split_lines(text);
        lines.resize(lines_.size());
        if (lines == lines_) return false;
        lines_ = std::move(lines);
        return true;
    }
    unsigned permille = 0;
    unsigned drawn = 1001;  // what the bar showed when last drawn
    bool text_drawn = true; // the text on the screen is the window's own
    long long drawn_at_ms = 0;
    bool updated = false; // a text given since the message was drawn

  protected:
    void paint_content(VScreen& s) const override {
        for (int r = 0; r < text_rows() && r < height(); ++r) {
            const std::string& l = lines_[static_cast<std::size_t>(r)];
            for (int c = 0; c < static_cast<int>(l.size()) && c < width(); ++c)
                s.put(screen_row(r), screen_col(c),
                      static_cast<unsigned char>(l[static_cast<std::size_t>(c)]), window_colour());
        }
        if (!bar_) return;
        // "\333\333\260\260  42%": the bar fills the row but for the percentage.
        const int row = text_rows() + 1;
        if (row >= height()) return;
        const int cells = std::max(1, width() - 5);
        const int filled = static_cast<int>(static_cast<long long>(cells) * permille / 1000);
        for (int c = 0; c < cells; ++c)
            s.put(screen_row(row), screen_col(c), c < filled ? 0xDB : 0xB0, window_colour());
        char pct[16];
        std::snprintf(pct, sizeof pct, "%4u%%", permille / 10);
        for (int c = 0; pct[c] != '\0' && cells + c < width(); ++c)
            s.put(screen_row(row), screen_col(cells + c), static_cast<unsigned char>(pct[c]),
                  window_colour());
    }

  private:
    std::vector<std::string> lines_;
    bool bar_;
};

// Never destroyed at exit: a run may end (fatal_error) with the message up,
// and nothing must be drawn then.
std::unique_ptr<MessageWindow>& nowait_window() {
    static auto* w = new std::unique_ptr<MessageWindow>;
    return *w;
}

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int kMinBarWidth = 30;
constexpr long long kProgressIntervalMs = 100;

} // namespace

void set_popup_shadow(int attr) {
    shadow_attr = attr;
}
int popup_shadow() {
    return shadow_attr;
}

void message(const char* text, int row, int col, int height, int width, std::uint8_t attr,
             Border border) {
    const std::vector<std::string> lines = split_lines(text ? text : "");
    const int rows = static_cast<int>(lines.size());
    Sed sed;
    sed.add_literal(text ? text : "");
    place(sed, row, col, height, width, rows + 2, std::max(longest(lines), 4));
    // The button stands centred on the row below the text and a blank row.
    sed.add("@p[%d,%d]@f[ Ok ]", rows + 1, (sed.width() - 4) / 2, button);
    // The current field in the pop-up's own background colour on light grey.
    const std::uint8_t current = kit::attr(background(attr), Colour::LightGrey);
    sed.set_colours(attr, attr, current);
    sed.set_hot_colours(attr, current);
    sed.set_border(border);
    sed.set_border_colour(attr);
    sed.set_border_features(kBorderMove);
    apply_shadow(sed);
    sed.set_help_chapter(0);
    sed.run();
    sed.take_off();
}

void message_nowait(const char* text, int row, int col, int height, int width, std::uint8_t attr,
                    Border border, bool bar) {
    auto& w = nowait_window();
    w.reset();
    if (text == nullptr || *text == '\0') return;
    w = std::make_unique<MessageWindow>(text, bar);
    const int need_w = bar ? std::max(w->text_width(), kMinBarWidth) : w->text_width();
    place(*w, row, col, height, width, w->text_rows() + (bar ? 2 : 0), need_w);
    w->set_window_colour(attr);
    w->set_border(border);
    w->set_border_colour(attr);
    apply_shadow(*w);
    w->show();
    w->drawn = 0;
    w->drawn_at_ms = now_ms();
}

void message_progress(unsigned permille) {
    auto& w = nowait_window();
    if (!w || !w->has_bar()) return;
    w->permille = std::min(permille, 1000u);
    if (w->permille == w->drawn && w->text_drawn) return;
    const long long now = now_ms();
    if (w->permille != 1000 && now - w->drawn_at_ms < kProgressIntervalMs) return;
    w->drawn = w->permille;
    w->text_drawn = true;
    w->drawn_at_ms = now;
    redraw();
}

void message_update(const char* text, unsigned permille) {
    auto& w = nowait_window();
    if (!w) return;
    if (w->set_text(text != nullptr ? text : "")) w->text_drawn = false;
    if (w->has_bar()) {
        message_progress(permille);
        return;
    }
    // Without a bar: the first new text at once, then at most as often as
    // a bar moves.
    if (w->text_drawn) return;
    const long long now = now_ms();
    if (w->updated && now - w->drawn_at_ms < kProgressIntervalMs) return;
    w->updated = true;
    w->text_drawn = true;
    w->drawn_at_ms = now;
    redraw();
}

} // namespace kit
