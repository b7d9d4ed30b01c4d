// The scrolling list: its rows are fields whose fixed text is rewritten as
// the list scrolls, so the kit's drawing, clicks and highlight serve it.
#include "kit/scroll_list.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "kit/fields.h"
#include "kit/keys.h"

namespace kit {

void ScrollList::add_to(Sed& sed, int row, int col, int rows, int width) {
    // The rows take consecutive field numbers from here on, so item i stands in field first_field_
    // + i - top_ while it is visible. The other methods rely on this.
    first_field_ = sed.field_count();
    rows_ = rows;
    width_ = width;
    // Each row is a field of `width` blanks, rewritten by fill().
    std::string tmpl;
    for (int r = 0; r < rows; ++r) {
        tmpl = "@p[" + std::to_string(row + r) + "," + std::to_string(col) + "]@f[";
        // A wide row is made of pieces of at most 1000 blanks: a width of 2500 gives 1000, 1000
        // and 500.
        for (int left = width; left > 0; left -= 1000)
            tmpl += "@[" + std::to_string(std::min(left, 1000)) + ", ]";
        tmpl += "]";
        // The row's variable is the list itself, which is how the key and entry handlers find it.
        // The list must therefore stay at this address while the fields are in use.
        sed.add_template(tmpl.c_str(), {Var{this, 0}, list_row});
    }
}

void ScrollList::set_items(Sed& sed, std::vector<std::string> items) {
    items_ = std::move(items);
    top_ = 0;
    selected_ = 0;
    fill(sed);
    // A row that holds nothing now cannot stay current.
    if (holds(sed.current())) focus(sed);
    sed.draw();
}

void ScrollList::fill(Sed& sed) {
    for (int r = 0; r < rows_; ++r) {
        Field& f = sed.field(first_field_ + r);
        const int item = top_ + r;
        const std::string* s = item < count() ? &items_[static_cast<std::size_t>(item)] : nullptr;
        // Writes the full width, blanks included, so nothing of a longer earlier item remains; an
        // item wider than the row is cut.
        for (int j = 0; j < width_; ++j) {
            const bool in = s != nullptr && j < static_cast<int>(s->size());
            f.content[static_cast<std::size_t>(j)] =
                in ? static_cast<unsigned char>((*s)[static_cast<std::size_t>(j)]) : ' ';
        }
    }
}

void ScrollList::select(Sed& sed, int item) {
    if (items_.empty()) return;
    // Callers may pass an item out of range: page up from item 2 with 9 rows asks for -7 and gets
    // 0.
    item = std::clamp(item, 0, count() - 1);
    if (item < top_) top_ = item;
    // Scrolls no further than needed: with 9 rows and top_ 0, item 12 makes top_ 4 and lands on
    // the last row.
    if (item >= top_ + rows_) top_ = item - rows_ + 1;
    // top_ and selected_ are settled before the field changes, because a row's entry works out its
    // item from top_.
    selected_ = item;
    fill(sed);
    sed.go_to(first_field_ + item - top_);
    highlighted(sed);
    sed.draw();
}

void ScrollList::scroll(Sed& sed, int lines) {
    if (items_.empty()) return;
    // The last page stays full: 20 items in 9 rows stop at top_ 11. A list shorter than its rows
    // stays at 0.
    top_ = std::clamp(top_ + lines, 0, std::max(0, count() - rows_));
    // The highlight stays among the visible items: if top_ moves to 3 while item 1 is selected,
    // item 3 takes over.
    selected_ = std::clamp(selected_, top_, std::min(count(), top_ + rows_) - 1);
    fill(sed);
    // With the focus elsewhere, the list scrolls without taking it and without reporting a
    // highlight.
    if (holds(sed.current())) {
        sed.go_to(first_field_ + selected_ - top_);
        highlighted(sed);
    }
    sed.draw();
}

void ScrollList::highlighted(Sed& sed) {
    if (highlight_ != nullptr && holds(sed.current())) highlight_(sed, selected_);
}

void ScrollList::focus(Sed& sed) {
    if (!items_.empty()) {
        select(sed, selected_);
        return;
    }
    // An empty list has no row to stand on, so the focus goes to the field after it, or to the one
    // before when the list comes last.
    if (first_field_ + rows_ < sed.field_count())
        sed.go_to(first_field_ + rows_);
    else if (first_field_ > 0)
        sed.go_to(first_field_ - 1);
}

struct ListRowSlots {
    static ScrollList& list(Field& f) { return *static_cast<ScrollList*>(f.variable.ptr); }

    // A row becomes current: it highlights its item, or, holding none,
    // hands the highlight to the last item.
    static void entry(Sed& sed, Field& f) {
        ScrollList& l = list(f);
        sed.set_prompt(nullptr);
        const int item = l.top_ + sed.current() - l.first_field_;
        if (item < l.count()) {
            l.selected_ = item;
            l.highlighted(sed);
            return;
        }
        // Tested before the last item is looked for, since count() - 1 would be -1 here.
        if (l.items_.empty()) {
            l.focus(sed);
            return;
        }
        // With 4 items in 9 rows, entering the seventh row moves to the fourth.
        l.selected_ = l.count() - 1;
        sed.go_to(l.first_field_ + l.selected_ - l.top_);
    }

    // The next item after the highlighted one that begins with c (either
    // case), wrapping.
    static void jump(Sed& sed, ScrollList& l, unsigned char c) {
        // Starting at 1 tries the highlighted item last, so repeating a letter steps through its
        // matches. An empty list never enters the loop, which keeps the % from dividing by zero.
        for (int j = 1; j <= l.count(); ++j) {
            const int i = (l.selected_ + j) % l.count();
            const std::string& s = l.items_[static_cast<std::size_t>(i)];
            if (!s.empty() && std::tolower(static_cast<unsigned char>(s[0])) == std::tolower(c)) {
                l.select(sed, i);
                return;
            }
        }
    }

    static void key(Sed& sed) {
        const int k = sed.read_key();
        if (special_key(sed, k)) return;
        ScrollList& l = list(sed.current_field());
        // The owner's keys come before the list's, so it can claim a character that would
        // otherwise jump to an item.
        if (l.own_key_ != nullptr && l.own_key_(sed, k)) return;
        const int after = l.first_field_ + l.rows_;
        switch (k) {
        case kKeyEsc:
            sed.end(0);
            return;
        case kKeyEnter:
        case kMouseClick:
            // In an empty list selected_ is 0 and so is count(), and nothing is chosen.
            if (l.selected_ < l.count()) l.choose_(sed, l.selected_);
            return;
        case kKeyUp:
            // Up leaves the list from its first item, while Down on the last one stays there
            // through the clamp in select.
            if (l.selected_ > 0)
                l.select(sed, l.selected_ - 1);
            else if (l.first_field_ > 0)
                sed.go_to(l.first_field_ - 1);
            return;
        case kKeyDown:
            l.select(sed, l.selected_ + 1);
            return;
        case kKeyPgUp:
            l.select(sed, l.selected_ - l.rows_);
            return;
        case kKeyPgDn:
            l.select(sed, l.selected_ + l.rows_);
            return;
        case kKeyHome:
            l.select(sed, 0);
            return;
        case kKeyEnd:
            l.select(sed, l.count() - 1);
            return;
        case kWheelUp:
        case kWheelDown:
            l.scroll(sed, k == kWheelUp ? -kWheelLines : kWheelLines);
            return;
        case kKeyTab:
        case kKeyRight:
            if (after < sed.field_count()) sed.go_to(after);
            return;
        case kKeyShiftTab:
        case kKeyLeft:
            if (l.first_field_ > 0) sed.go_to(l.first_field_ - 1);
            return;
        default:
            // Space is left out of the jump, and pseudo keys give 0 and so fail the test too.
            if (const unsigned char c = key_char(k); c > 0x20 && c <= 0x7E) jump(sed, l, c);
            return;
        }
    }

    static std::size_t var_size(const Field&) { return 0; }
};

const FieldKind list_row = {
    .entry = ListRowSlots::entry,
    .exit = always_exit,
    .key = ListRowSlots::key,
    .var_to_display = nullptr,
    .display_to_var = nullptr,
    .var_size = ListRowSlots::var_size,
};

} // namespace kit
