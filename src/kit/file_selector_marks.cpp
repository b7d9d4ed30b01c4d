// The file selector's marks: marking and unmarking one entry, by a pattern
// asked for on the bottom edge, or all the listed files at once; how the
// marks show; and the marked set handed to the caller.
#include <algorithm>
#include <string>
#include <vector>

#include "kit/backend.h"
#include "kit/dir_listing.h"
#include "kit/fields.h"
#include "kit/file_selector.h"
#include "kit/file_selector_screen.h"
#include "kit/keys.h"
#include "kit/text_entry.h"

namespace kit::selector {

namespace {

// Beside a marked name, left of the list's frame: a check mark.
constexpr int kMarkCol = 0;
constexpr unsigned char kMark = 0xFB;
// A pattern typed on the bottom edge: up to this many bytes.
constexpr std::size_t kPatternSize = 256;

constexpr const char* kUnmarkFirst = "Unmark the files to choose one";
constexpr const char* kLinkMarked = "A link: a marked set passes it over";

// The pattern's field: Enter ends the prompt with 1, Esc with 0.
void pattern_key(Sed& sed) {
    const int key = sed.read_key();
    // Runs first, so a click outside ends the prompt with 0, just as Esc does, and the marks stay
    // as they were.
    if (special_key(sed, key)) return;
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
        sed.end(1);
        return;
    default:
        entry_edit_key(sed, sed.current_field(), key);
        return;
    }
}

constinit const FieldKind pattern_field = entry_kind(nullptr, pattern_key);

} // namespace

bool Selector::marked(int item) const {
    // Marks are kept by full path, not by list position, so they outlast a change of directory or
    // pattern.
    return marks_.count(item_path(item)) > 0;
}

// A mark below a marked directory stands for a file that the directory
// stands for already.
bool Selector::below_mark(const std::string& path) const {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (marks_.count(path.substr(0, at)) > 0) return true;
    return path.size() > 1 && path[0] == '/' && marks_.count("/") > 0;
}

std::vector<std::string> Selector::set_of_marks() const {
    std::vector<std::string> set;
    for (const std::string& m : marks_)
        if (!below_mark(m)) set.push_back(m);
    return set;
}

std::string Selector::marks_label() const {
    if (marks_.empty()) return "";
    return " " + std::to_string(counted_) + " marked ";
}

void Selector::marks_changed() {
    // Counted once a change, not at every paint: a directory of many files
    // marked by * makes many marks.
    counted_ = 0;
    for (const std::string& m : marks_)
        if (!below_mark(m)) ++counted_;
    if (list_.holds(current()) && list_.count() > 0) highlight(list_.selected());
    draw();
}

void Selector::toggle_mark(int item) {
    if (item < 0 || item >= list_.count()) return;
    if (entries_.at(static_cast<std::size_t>(item)).name == "..") return;
    const std::string path = item_path(item);
    const bool now = marks_.erase(path) == 0;
    if (now) marks_.insert(path);
    marks_changed();
    // Said now, not only in the report at the set's end.
    if (now && entries_[static_cast<std::size_t>(item)].is_link) set_notice(kLinkMarked);
}

// The entry that the list remembers is not highlighted while another field
// is current: the list becomes current on it, so that what was marked is
// in sight.
void Selector::mark_from_outside() {
    if (list_.count() == 0) {
        beep();
        return;
    }
    list_.focus(*this);
    toggle_mark(list_.selected());
}

// After marking by pattern or inverting, the highlight leaves a directory
// (".." above all, where Enter would leave the directory) for the first
// file that the keys concerned, so that Enter then takes the set.
void Selector::highlight_a_file(const char* pattern) {
    if (list_.count() == 0 || !entries_[static_cast<std::size_t>(list_.selected())].is_dir) return;
    for (int i = 0; i < list_.count(); ++i) {
        const DirEntry& e = entries_[static_cast<std::size_t>(i)];
        if (e.is_dir || (pattern != nullptr && !name_matches(pattern, e.name.c_str()))) continue;
        list_.select(*this, i);
        return;
    }
}

void Selector::invert_marks() {
    for (int i = 0; i < list_.count(); ++i) {
        if (entries_[static_cast<std::size_t>(i)].is_dir) continue;
        const std::string path = item_path(i);
        if (marks_.erase(path) == 0) marks_.insert(path);
    }
    marks_changed();
    highlight_a_file(nullptr);
}

// A one-row screen over the bottom edge: the label and the pattern's field.
void Selector::mark_by_pattern(bool mark) {
    std::vector<char> pattern(kPatternSize, '\0');
    const std::string label = mark ? "Mark: " : "Unmark: ";
    const int field_width = width() - static_cast<int>(label.size()) - 1;
    const std::string tmpl = "@p[0," + std::to_string(label.size()) + "]@fw" +
                             std::to_string(field_width) + "[@[" +
                             std::to_string(kPatternSize - 1) + ",#]]";
    int value = 0;
    {
        Sed prompt;
        prompt.add_literal(label.c_str());
        prompt.add_template(tmpl.c_str(), {Var{pattern.data(), pattern.size()}, pattern_field});
        prompt.apply({
            .row = screen_row(height()),
            .col = screen_col(0),
            .height = 1,
            .width = width(),
            .field = field_colour(),
            .window = window_colour(),
            .current = current_colour(),
            .border = Border::None,
            .explode = false,
        });
        prompt.show();
        value = prompt.run();
        prompt.take_off();
    }
    if (value != 1 || pattern[0] == '\0') return;
    for (int i = 0; i < list_.count(); ++i) {
        const DirEntry& e = entries_[static_cast<std::size_t>(i)];
        if (e.is_dir || !name_matches(pattern.data(), e.name.c_str())) continue;
        if (mark)
            marks_.insert(item_path(i));
        else
            marks_.erase(item_path(i));
    }
    marks_changed();
    highlight_a_file(pattern.data());
}

// A right click on a row of the list, or a click on its mark column, marks
// the row's entry or takes its mark away; the right click highlights it.
bool Selector::own_press(const MouseEvent& m) {
    const int r = m.row - screen_row(kListRow);
    if (r < 0 || r >= list_.rows() || list_.top() + r >= list_.count()) return false;
    const int item = list_.top() + r;
    const bool on_mark = m.col == screen_col(kMarkCol);
    const bool on_row = m.col > screen_col(kMarkCol) && m.col < screen_col(kListCol + kListWidth);
    if (m.button == 0 && on_mark) {
        toggle_mark(item);
        return true;
    }
    if (m.button != 2 || !(on_mark || on_row)) return false;
    list_.select(*this, item);
    toggle_mark(item);
    return true;
}

// Esc, a click outside or Cancel with marks made would drop them all: the
// selector asks first, No (the default) keeping them.
bool Selector::may_leave() {
    if (marks_.empty()) return true;
    const std::size_t n = counted_;
    const std::string question =
        "\n  Leave, and drop the " + std::to_string(n) + (n == 1 ? " mark?" : " marks?");
    const int width = static_cast<int>(question.size()) + 1;
    Sed ask;
    ask.add_literal(question.c_str());
    ask.add("@p[3,3]@fd2h1[ No ]", menu_item, nullptr, "0");
    ask.add("@p[3,8]@fd2h1[ Yes ]", menu_item, nullptr, "1");
    ask.apply({
        .row = screen_row(kListRow),
        .col = screen_col(0) + (this->width() - width - 2) / 2,
        .height = 5,
        .width = width,
        .field = palette::kAlert,
        .window = palette::kAlert,
        .current = palette::kCurrentField,
        .hot = palette::kAlertHotLetter,
        .current_hot = palette::kCurrentHotLetter,
        .border = Border::Plain,
        .border_colour = palette::kAlert,
        .features = kBorderMove,
        .shadow = true,
        .shadow_attr = palette::kPopupShadow,
        .help_chapter = help_chapter(),
    });
    ask.show();
    const int value = ask.run();
    ask.take_off();
    return value == 1;
}

bool Selector::list_key(int key) {
    if (key == kKeyInsert) {
        toggle_mark(list_.selected());
        return true;
    }
    // Pseudo keys are turned away before key_char, so none is mistaken for a typed sign.
    if (key >= kPseudoBase) return false;
    switch (key_char(key)) {
    case ' ':
        toggle_mark(list_.selected());
        return true;
    case '+':
        mark_by_pattern(true);
        return true;
    case '-':
        mark_by_pattern(false);
        return true;
    case '*':
        invert_marks();
        return true;
    default:
        return false;
    }
}

bool Selector::take_marks(const std::string& typed) {
    if (marks_.empty()) return false;
    if (marked_out == nullptr) {
        set_notice(kUnmarkFirst);
        return true;
    }
    *marked_out = set_of_marks();
    // A name typed with the marks joins them, unless they hold it.
    if (!typed.empty() && marks_.count(typed) == 0 && !below_mark(typed)) {
        marked_out->insert(std::lower_bound(marked_out->begin(), marked_out->end(), typed), typed);
        if (typed_out != nullptr) *typed_out = typed;
    }
    end(kSelectedSet);
    return true;
}

void Selector::paint_marks(VScreen& s) const {
    for (int r = 0; r < list_.rows(); ++r) {
        const int item = list_.top() + r;
        // The range test comes first because marked looks the entry up with at(), which throws
        // past the end.
        if (item >= list_.count() || !marked(item)) continue;
        const bool is_current = current() == list_.first_field() + r;
        const std::uint8_t attr = is_current ? current_mark_colour : mark_colour;
        const int row = screen_row(kListRow + r);
        for (int j = 0; j < kListWidth; ++j)
            s.set_attr(row, screen_col(kListCol + j), attr);
        s.put(row, screen_col(kMarkCol), kMark, mark_colour);
    }
    const std::string label = marks_label();
    // Right-aligned: " 3 marked " has 10 characters, so at width 44 it fills columns 34 to 43.
    // With no marks the label is empty and nothing is drawn.
    const int start = width() - static_cast<int>(label.size());
    for (int i = 0; i < static_cast<int>(label.size()); ++i)
        s.put(screen_row(height()), screen_col(start + i),
              static_cast<unsigned char>(label[static_cast<std::size_t>(i)]), border_colour());
}

} // namespace kit::selector
