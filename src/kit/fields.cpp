// The kit's own field kinds menu item and button, and the standard key
// handling they share with the program's own kinds. The entry kinds are in
// text_entry.cpp.
#include "kit/fields.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kit/keys.h"

namespace kit {

bool special_key(Sed& sed, int key) {
    switch (key) {
    case kKeyNone:
        return true;
    case kKeyF1:
        request_help(sed.help_chapter(), static_cast<std::int16_t>(sed.current() + 1));
        return true;
    case kMouseOutside:
        sed.end(0);
        return true;
    default:
        return false;
    }
}

bool movement_key(Sed& sed, int key) {
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return true;
    case kKeyEnter:
    case kKeyDown:
        sed.next_field();
        return true;
    case kKeyUp:
        sed.prev_field();
        return true;
    default:
        return false;
    }
}

bool paging_key(Sed&, int key) {
    return key == kKeyPgUp || key == kKeyPgDn;
}

bool hot_letter_key(Sed& sed, int key) {
    const unsigned char c = key_char(key);
    if (c == 0) return false;
    const int n = sed.field_count();
    for (int j = 1; j <= n; ++j) {
        const int i = (sed.current() + j) % n;
        const unsigned char hot = sed.field(i).hot_char();
        if (hot != 0 && std::tolower(hot) == std::tolower(c)) {
            sed.go_to(i);
            return true;
        }
    }
    return false;
}

void prompt_entry(Sed& sed, Field& field) {
    sed.set_prompt(field.data.empty() ? nullptr : field.data[0]);
}

bool always_exit(Sed&, Field&) {
    return true;
}

namespace {

// The neighbour above (dir -1) or below (+1): the nearest row in that
// direction, and in it the field whose column is closest.
int vertical_neighbour(Sed& sed, int dir) {
    const Field& cur = sed.current_field();
    int best = -1, best_row = 0, best_dist = 0;
    for (int i = 0; i < sed.field_count(); ++i) {
        const Field& f = sed.field(i);
        if ((f.row - cur.row) * dir <= 0) continue;
        const int dist = std::abs(f.col - cur.col);
        if (best < 0 || (f.row - best_row) * dir < 0 || (f.row == best_row && dist < best_dist)) {
            best = i;
            best_row = f.row;
            best_dist = dist;
        }
    }
    return best;
}

// Left, Right, Tab, Shift-Tab, Up, Down, Home and End among the items of a
// menu; neighbours wrap around at the ends of the field order.
bool menu_movement(Sed& sed, int key) {
    const int n = sed.field_count();
    switch (key) {
    case kKeyLeft:
    case kKeyShiftTab:
        sed.go_to((sed.current() + n - 1) % n);
        return true;
    case kKeyRight:
    case kKeyTab:
        sed.go_to((sed.current() + 1) % n);
        return true;
    case kKeyUp:
    case kKeyDown:
        if (int i = vertical_neighbour(sed, key == kKeyUp ? -1 : 1); i >= 0) sed.go_to(i);
        return true;
    case kKeyHome:
        sed.go_to(0);
        return true;
    case kKeyEnd:
        sed.go_to(n - 1);
        return true;
    default:
        return false;
    }
}

// A menu item's value: its second data value as a number, or its position + 1.
int item_value(const Sed& sed, const Field& f) {
    if (f.data.size() >= 2 && f.data[1] != nullptr)
        return static_cast<int>(std::strtol(f.data[1], nullptr, 10));
    return sed.current() + 1;
}

// Menu items and buttons alike: Enter or a click chooses, Esc leaves,
// movement and hot letters move. Only the value chosen differs.
void choosing_key(Sed& sed, int chosen_value(const Sed&)) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    switch (key) {
    case kKeyEnter:
    case kMouseClick:
        sed.end(chosen_value(sed));
        return;
    case kKeyEsc:
        sed.end(0);
        return;
    default:
        break;
    }
    if (menu_movement(sed, key)) return;
    hot_letter_key(sed, key);
}

void menu_key(Sed& sed) {
    choosing_key(sed, [](const Sed& s) { return item_value(s, s.field(s.current())); });
}

void button_key(Sed& sed) {
    choosing_key(sed, [](const Sed&) { return 1; });
}

std::size_t no_variable(const Field&) {
    return 0;
}

} // namespace

const FieldKind menu_item = {
    .entry = prompt_entry,
    .exit = always_exit,
    .key = menu_key,
    .var_to_display = nullptr,
    .display_to_var = nullptr,
    .var_size = no_variable,
};

const FieldKind button = {
    .entry = nullptr,
    .exit = always_exit,
    .key = button_key,
    .var_to_display = nullptr,
    .display_to_var = nullptr,
    .var_size = no_variable,
};

} // namespace kit
