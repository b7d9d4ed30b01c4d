// The visible text entry and the editing keys that entry kinds share.
#include "kit/text_entry.h"

#include <algorithm>
#include <cstring>

#include "kit/fields.h"
#include "kit/keys.h"

namespace kit {

bool entry_edit_key(Sed& sed, Field& f, int key) {
    char* rec = f.record.data();
    const int len = f.record_length();
    switch (key) {
    case kKeyLeft:
        if (f.cursor > 0) --f.cursor;
        break;
    case kKeyRight:
        if (f.cursor < len) ++f.cursor;
        break;
    case kKeyHome:
        f.cursor = 0;
        break;
    case kKeyEnd:
        f.cursor = len;
        break;
    case kKeyBackspace:
        if (f.cursor == 0) return true;
        --f.cursor;
        [[fallthrough]];
    case kKeyDelete:
        if (f.cursor >= len) return true;
        std::memmove(rec + f.cursor, rec + f.cursor + 1, static_cast<std::size_t>(len - f.cursor));
        rec[len - 1] = '\0';
        break;
    default: {
        if (key >= kPseudoBase) return false;
        const unsigned char c = key_char(key);
        if (c < 0x20 || c > 0x7E) return false;
        if (len >= f.entries) return true; // a full field refuses further characters
        std::memmove(rec + f.cursor + 1, rec + f.cursor, static_cast<std::size_t>(len - f.cursor));
        rec[f.cursor++] = static_cast<char>(c);
        break;
    }
    }
    scroll_to_cursor(f);
    sed.draw();
    return true;
}

void entry_set_text(Field& f, const char* text) {
    std::fill(f.record.begin(), f.record.end(), '\0');
    const std::size_t n = strnlen(text, static_cast<std::size_t>(f.entries));
    std::memcpy(f.record.data(), text, n);
    f.cursor = static_cast<int>(n);
    f.offset = 0;
    scroll_to_cursor(f);
}

const char* entry_text(const Field& f) {
    return f.record.data();
}

void entry_var_to_display(Sed&, Field& f) {
    const char* v = static_cast<const char*>(f.variable.ptr);
    char* rec = f.record.data();
    const std::size_t max = std::min(static_cast<std::size_t>(f.entries), f.variable.size);
    std::size_t n = 0;
    for (; n < max && v[n] != '\0'; ++n)
        rec[n] = v[n];
    f.cursor = static_cast<int>(n);
    scroll_to_cursor(f);
}

void entry_display_to_var(Sed&, Field& f) {
    char* v = static_cast<char*>(f.variable.ptr);
    const auto n = static_cast<std::size_t>(f.record_length());
    std::memcpy(v, f.record.data(), n);
    v[n] = '\0';
}

bool entry_exit(Sed& sed, Field& f) {
    entry_display_to_var(sed, f);
    return true;
}

std::size_t entry_var_size(const Field& f) {
    return static_cast<std::size_t>(f.entries) + 1;
}

namespace {

void entry_enter(Sed& sed, Field& f) {
    sed.set_prompt(nullptr);
    scroll_to_cursor(f);
}

void entry_key(Sed& sed) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
    case kKeyTab:
    case kKeyDown:
        sed.next_field();
        return;
    case kKeyShiftTab:
    case kKeyUp:
        sed.prev_field();
        return;
    default:
        entry_edit_key(sed, sed.current_field(), key);
        return;
    }
}

} // namespace

const FieldKind text_entry = {
    .entry = entry_enter,
    .exit = entry_exit,
    .key = entry_key,
    .var_to_display = entry_var_to_display,
    .display_to_var = entry_display_to_var,
    .var_size = entry_var_size,
    .mask = 0,
    .shows_cursor = true,
};

// The same field with its text hidden: an asterisk stands for each
// character, and the text itself lives only in the field's record (cleared
// with the screen) and in the variable.
const FieldKind hidden_entry = {
    .entry = entry_enter,
    .exit = entry_exit,
    .key = entry_key,
    .var_to_display = entry_var_to_display,
    .display_to_var = entry_display_to_var,
    .var_size = entry_var_size,
    .mask = '*',
    .shows_cursor = true,
};

} // namespace kit
