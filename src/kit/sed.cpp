/*
 * Runs a screen of fields inside a window: text and fields are laid out first, show fills the
 * fields from their variables, and run hands control to the current field's key slot until end is
 * called. The key slots get their input from read_key, which turns mouse presses into pseudo keys
 * and may itself change the current field through go_to. Painting works from the fields' records,
 * content and offsets, so whoever changes these calls draw afterwards. The variables are written
 * only when run finishes, so they must live at least that long.
 */
#include "kit/sed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/secrets.h"
#include "kit/keys.h"
#include "kit/locale_text.h"

namespace kit {

namespace {
HelpRequest help_hook = nullptr;
}

void set_help_request(HelpRequest hook) {
    help_hook = hook;
}

void request_help(std::int16_t chapter, std::int16_t paragraph) {
    if (help_hook != nullptr) help_hook(chapter, paragraph);
}

// Fixed content is shown as it is; an entry position is first turned into its number among the
// entries. With content 'A', kEntry, kEntry and the record "xy", index 2 has one entry before it,
// so e is 1 and 'y' shows.
unsigned char Field::shown_char(int i) const {
    if (i < 0 || i >= static_cast<int>(content.size())) return ' ';
    const int v = content[static_cast<std::size_t>(i)];
    if (v != kEntry) return static_cast<unsigned char>(v);
    int e = 0;
    for (int j = 0; j < i; ++j)
        e += content[static_cast<std::size_t>(j)] == kEntry;
    if (!kind->locale_text) {
        const auto ch = static_cast<unsigned char>(record[static_cast<std::size_t>(e)]);
        // A zero means nothing has been typed this far; testing it before the mask keeps the mask
        // from covering unused positions.
        if (ch == 0) return ' ';
        return kind->mask != 0 ? kind->mask : ch;
    }
    // Entry position e shows the text's character number e.
    const int at = byte_offset(e);
    const int len = record_length();
    if (at >= len) return ' ';
    if (kind->mask != 0) return kind->mask;
    return char_glyph(std::string_view(record.data() + at, static_cast<std::size_t>(len - at)));
}

int Field::record_length() const {
    return static_cast<int>(strnlen(record.data(), static_cast<std::size_t>(entries)));
}

int Field::char_count() const {
    if (!kind->locale_text) return record_length();
    return static_cast<int>(kit::char_count(
        std::string_view(record.data(), static_cast<std::size_t>(record_length()))));
}

// Counts beyond the text stop at its length. In locale text the walk goes character by character:
// if the first one takes two bytes, byte_offset(1) is 2.
int Field::byte_offset(int chars) const {
    const int len = record_length();
    if (!kind->locale_text) return std::min(chars, len);
    int at = 0;
    for (int i = 0; i < chars && at < len; ++i)
        at += static_cast<int>(
            char_length(std::string_view(record.data() + at, static_cast<std::size_t>(len - at))));
    return at;
}

unsigned char Field::hot_char() const {
    if (hot < 0) return 0;
    return shown_char(hot);
}

Sed::Sed() = default;

Sed::~Sed() {
    // Comes first, while the fields still exist, because painting reads their records.
    take_off();
    // What was typed into a field must not outlive the screen.
    for (Field& f : fields_)
        core::wipe(f.record.data(), f.record.size());
    core::wipe(key_text_, sizeof key_text_);
}

void Sed::add_literal(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            ++layout_row_;
            layout_col_ = 0;
            continue;
        }
        text_.push_back({layout_row_, layout_col_++, static_cast<unsigned char>(*p), 0});
    }
}

// Writes every setting of the record, defaults included, so single setters must be called after
// apply or their values are lost.
void Sed::apply(const ScreenSettings& s) {
    set_position(s.row, s.col);
    set_height(s.height);
    set_width(s.width);
    set_colours(s.field, s.window, s.current);
    set_hot_colours(s.hot, s.current_hot);
    set_border(s.border);
    set_border_colour(s.border_colour);
    set_title(s.title);
    set_border_features(s.features);
    set_shadow(s.shadow);
    set_shadow_attr(s.shadow_attr);
    set_help_chapter(s.help_chapter);
    set_explode(s.explode);
    set_mouse(s.mouse);
    set_fit_height(s.fit_height);
}

void Sed::set_colours(std::uint8_t field, std::uint8_t window, std::uint8_t current) {
    field_attr_ = field;
    set_window_colour(window);
    current_attr_ = current;
}

void Sed::set_hot_colours(std::uint8_t hot, std::uint8_t current_hot) {
    hot_attr_ = hot;
    current_hot_attr_ = current_hot;
}

// The first show fills the fields from their variables and enters the
// current field, so the window appears whole: highlight and prompt line.
void Sed::show() {
    // The flag stays set, so showing the screen again keeps what was typed instead of reloading
    // the variables.
    if (!values_shown_) {
        for (Field& f : fields_)
            if (f.kind->var_to_display) f.kind->var_to_display(*this, f);
        values_shown_ = true;
        if (!fields_.empty()) {
            if (Field& f = current_field(); f.kind->entry) f.kind->entry(*this, f);
        }
    }
    Window::show();
}

int Sed::run() {
    if (fields_.empty()) throw TemplateError("a screen without fields cannot run");
    show();
    ending_ = false;
    running_ = true;
    // On a first run show has already made this call, so an entry slot must bear being called
    // twice in a row.
    if (Field& f = current_field(); f.kind->entry) f.kind->entry(*this, f);
    draw();
    while (!ending_)
        current_field().kind->key(*this);
    // This happens for every end value, 0 included; a caller that treats 0 as cancelled must check
    // the result before using the variables.
    for (Field& f : fields_)
        if (f.kind->display_to_var) f.kind->display_to_var(*this, f);
    running_ = false;
    pending_key_ = 0;
    draw();
    return value_;
}

int Sed::read_key() {
    if (pending_key_ != 0) {
        const int k = pending_key_;
        pending_key_ = 0;
        return k;
    }
    Backend* be = backend();
    if (be == nullptr) throw std::logic_error("kit: reading a key with no display open");
    for (;;) {
        const Event e = be->read_event();
        if (e.type == Event::Type::Key) {
            key_text_len_ = e.key == kKeyText ? e.text_len : 0;
            std::memcpy(key_text_, e.text, key_text_len_);
            return e.key;
        }
        const MouseEvent& m = e.mouse;
        // own_press may have ended the screen; returning kKeyNone instead of waiting for more
        // input lets run test ending_ again.
        if (mouse_ && m.action == MouseAction::Press && inside(m.row, m.col) && own_press(m))
            return kKeyNone;
        if (!mouse_ || m.action != MouseAction::Press || m.button != 0) continue;
        if (!inside(m.row, m.col)) return kMouseOutside;
        if (drag_border(m)) continue;
        const int i = field_at(m.row, m.col);
        if (i < 0) continue;
        if (i == current_) return kMouseClick;
        go_to(i);
        // The click belongs to the field it made current: it reads it next.
        if (current_ == i) {
            pending_key_ = kMouseClick;
            return kKeyNone;
        }
    }
}

int Sed::field_at(int r, int c) const {
    for (int i = 0; i < field_count(); ++i) {
        const Field& f = field(i);
        if (r == screen_row(f.row) && c >= screen_col(f.col) &&
            c < screen_col(f.col) + f.shown_width() && f.row < height() && f.col < width())
            return i;
    }
    return -1;
}

// The exit slot runs while its field is still current. The prompt is cleared before the entry
// slot, so that one set there survives. Asking for the current field calls neither slot.
void Sed::go_to(int i) {
    if (i == current_ || i < 0 || i >= field_count()) return;
    Field& old = current_field();
    if (old.kind->exit && !old.kind->exit(*this, old)) return;
    current_ = i;
    set_prompt(nullptr);
    if (Field& f = current_field(); f.kind->entry) f.kind->entry(*this, f);
    draw();
}

void Sed::next_field() {
    if (current_ + 1 < field_count()) go_to(current_ + 1);
}

void Sed::prev_field() {
    if (current_ > 0) go_to(current_ - 1);
}

// Only 0 asks may_leave, and only once: after the screen is ending, a further call just replaces
// the value. The loop in run stops when the key slot returns, not here.
void Sed::end(int value) {
    if (value == 0 && !ending_ && !may_leave()) return;
    ending_ = true;
    value_ = value;
}

void Sed::draw() {
    if (shown()) redraw();
}

void Sed::min_inner_size(int& rows, int& cols) const {
    rows = 1;
    cols = 1;
    // A field at row 4, column 10, shown 5 wide, needs 5 rows and 15 columns.
    for (const Field& f : fields_) {
        rows = std::max(rows, f.row + 1);
        cols = std::max(cols, f.col + f.shown_width());
    }
}

void Sed::paint_content(VScreen& s) const {
    const int h = height(), w = width();
    for (const Text& t : text_) {
        if (t.row >= h || t.col >= w) continue;
        s.put(screen_row(t.row), screen_col(t.col), t.ch, t.attr != 0 ? t.attr : window_colour());
    }
    // Fields go on after the text, so they cover it where both share a cell.
    for (int i = 0; i < field_count(); ++i)
        paint_field(s, field(i), i == current_);
}

// Columns past the content come out blank, which fills a field wider than its text. The hot letter
// is matched by content index, so it moves along when the field scrolls.
void Sed::paint_field(VScreen& s, const Field& f, bool is_current) const {
    const std::uint8_t base = is_current ? current_attr_ : field_attr_;
    const std::uint8_t hot = is_current ? current_hot_attr_ : hot_attr_;
    for (int j = 0; j < f.shown_width(); ++j) {
        const int idx = f.offset + j;
        if (f.row >= height() || f.col + j >= width()) break;
        s.put(screen_row(f.row), screen_col(f.col + j), f.shown_char(idx),
              idx == f.hot ? hot : base);
    }
}

bool Sed::cursor(int& r, int& c) const {
    if (!running_ || ending_ || fields_.empty()) return false;
    const Field& f = field(current_);
    if (!f.kind->shows_cursor || f.entries == 0) return false;
    int ci = content_index(f, f.cursor);
    r = screen_row(f.row);
    c = screen_col(f.col + ci - f.offset);
    return f.row < height() && f.col + ci - f.offset < width();
}

// For content "(##)" entries 0 and 1 are at 1 and 2, and entry 2 gives 3, where the cursor stands
// after a full field. Content without entries gives 0.
int content_index(const Field& f, int entry) {
    int e = 0, last = -1;
    for (int i = 0; i < static_cast<int>(f.content.size()); ++i) {
        if (f.content[static_cast<std::size_t>(i)] != kEntry) continue;
        if (e == entry) return i;
        last = i;
        ++e;
    }
    return last + 1; // past the last entry position
}

// Moves the offset no further than needed: with width 5 and offset 0, a cursor at index 7 gives
// offset 3, showing 3 to 7; going back to index 2 gives offset 2.
void scroll_to_cursor(Field& f) {
    if (f.width < 0) return;
    const int ci = content_index(f, f.cursor);
    if (ci < f.offset) f.offset = ci;
    if (ci >= f.offset + f.width) f.offset = ci - f.width + 1;
    if (f.offset < 0) f.offset = 0;
}

} // namespace kit
