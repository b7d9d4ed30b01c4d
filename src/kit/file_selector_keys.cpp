// The file selector's fields: the name field, whose first typed character
// replaces what the selector put there, and OK and Cancel; Tab, the wheel
// and Esc alike in all of them.
#include "kit/fields.h"
#include "kit/file_selector_screen.h"
#include "kit/keys.h"
#include "kit/text_entry.h"

namespace kit::selector {

namespace {

// A character that the name field takes as typed text.
bool is_typed_char(int key) {
    if (key == kKeyText) return true;
    const unsigned char c = key_char(key);
    return key < kPseudoBase && c >= 0x20 && c <= 0x7E;
}

// The wheel scrolls the list from every field; true when the key was it.
bool wheel_key(Sed& sed, Selector& s, int key) {
    if (key != kWheelUp && key != kWheelDown) return false;
    s.list().scroll(sed, key == kWheelUp ? -kWheelLines : kWheelLines);
    return true;
}

void name_entry(Sed& sed, Field& f) {
    sed.set_prompt(nullptr);
    scroll_to_cursor(f);
}

void name_key(Sed& sed) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    Selector& s = Selector::of(sed);
    s.set_notice(nullptr);
    if (wheel_key(sed, s, key)) return;
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
        s.act_on_name();
        return;
    case kKeyInsert:
        s.mark_from_outside();
        return;
    case kKeyTab:
    case kKeyDown:
        s.go_ring(0, 1);
        return;
    case kKeyShiftTab:
    case kKeyUp:
        s.go_ring(0, -1);
        return;
    default:
        // What the selector put there (a pattern) gives way to the first
        // character typed; an editing key edits it instead.
        if (s.name_fresh() && is_typed_char(key)) entry_set_text(sed.current_field(), "");
        if (entry_edit_key(sed, sed.current_field(), key)) s.name_edited();
        return;
    }
}

void button_key(Sed& sed) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    Selector& s = Selector::of(sed);
    s.set_notice(nullptr);
    if (wheel_key(sed, s, key)) return;
    const bool ok = sed.current() == s.ok_field();
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
    case kMouseClick:
        if (!ok)
            sed.end(0);
        else if (!s.take_marks())
            s.act_on_name();
        return;
    case kKeyInsert:
        s.mark_from_outside();
        return;
    case kKeyTab:
    case kKeyDown:
    case kKeyRight:
        s.go_ring(sed.current(), 1);
        return;
    case kKeyShiftTab:
    case kKeyUp:
    case kKeyLeft:
        s.go_ring(sed.current(), -1);
        return;
    default:
        hot_letter_key(sed, key);
        return;
    }
}

std::size_t no_variable(const Field&) {
    return 0;
}

} // namespace

constinit const FieldKind name_field = entry_kind(name_entry, name_key);

const FieldKind button = {
    .entry = nullptr,
    .exit = always_exit,
    .key = button_key,
    .var_to_display = nullptr,
    .display_to_var = nullptr,
    .var_size = no_variable,
};

} // namespace kit::selector
