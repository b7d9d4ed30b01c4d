// The file selector's marks: marking and unmarking one entry, by a pattern
// asked for on the bottom edge, or all the listed files at once; how the
// marks show; and the marked set handed to the caller.
#include <algorithm>
#include <string>
#include <vector>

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

// The pattern's field: Enter ends the prompt with 1, Esc with 0.
void pattern_key(Sed& sed) {
    const int key = sed.read_key();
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
    return " " + std::to_string(set_of_marks().size()) + " marked ";
}

void Selector::marks_changed() {
    if (list_.holds(current()) && list_.count() > 0) highlight(list_.selected());
    draw();
}

void Selector::toggle_mark(int item) {
    if (item < 0 || item >= list_.count()) return;
    if (entries_.at(static_cast<std::size_t>(item)).name == "..") return;
    const std::string path = item_path(item);
    if (marks_.erase(path) == 0) marks_.insert(path);
    marks_changed();
}

void Selector::invert_marks() {
    for (int i = 0; i < list_.count(); ++i) {
        if (entries_[static_cast<std::size_t>(i)].is_dir) continue;
        const std::string path = item_path(i);
        if (marks_.erase(path) == 0) marks_.insert(path);
    }
    marks_changed();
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
}

bool Selector::list_key(int key) {
    if (key == kKeyInsert) {
        toggle_mark(list_.selected());
        return true;
    }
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
        if (item >= list_.count() || !marked(item)) continue;
        const bool is_current = current() == list_.first_field() + r;
        const std::uint8_t attr = is_current ? current_mark_colour : mark_colour;
        const int row = screen_row(kListRow + r);
        for (int j = 0; j < kListWidth; ++j)
            s.set_attr(row, screen_col(kListCol + j), attr);
        s.put(row, screen_col(kMarkCol), kMark, mark_colour);
    }
    const std::string label = marks_label();
    const int start = width() - static_cast<int>(label.size());
    for (int i = 0; i < static_cast<int>(label.size()); ++i)
        s.put(screen_row(height()), screen_col(start + i),
              static_cast<unsigned char>(label[static_cast<std::size_t>(i)]), border_colour());
}

} // namespace kit::selector
