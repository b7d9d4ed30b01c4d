// The visible text entry and the editing keys that entry kinds share.
#include "kit/text_entry.h"

#include <algorithm>
#include <cstring>

#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/locale_text.h"

namespace kit {

namespace {

// Separators for Ctrl-W: words of a phrase, and the parts of a path.
bool is_separator(char c) {
    return c == ' ' || c == '/';
}

// Removes the characters from index `from` up to `to` and puts the cursor
// where they stood.
void erase_chars(Field& f, int from, int to) {
    char* rec = f.record.data();
    const int len = f.record_length();
    const int a = f.byte_offset(from), b = f.byte_offset(to);
    std::memmove(rec + a, rec + b, static_cast<std::size_t>(len - b));
    std::fill(rec + len - (b - a), rec + len, '\0');
    f.cursor = from;
}

// The start of the word before the cursor: blanks and slashes right
// before it first, then the word.
int word_start(const Field& f) {
    auto char_at = [&](int i) { return f.record[static_cast<std::size_t>(f.byte_offset(i))]; };
    int i = f.cursor;
    while (i > 0 && is_separator(char_at(i - 1)))
        --i;
    while (i > 0 && !is_separator(char_at(i - 1)))
        --i;
    return i;
}

// Inserts one character's bytes at the cursor; a character whose bytes do
// not all fit is refused whole, with the bell.
void insert_char(Field& f, std::string_view bytes) {
    char* rec = f.record.data();
    const int len = f.record_length();
    const auto n = static_cast<int>(bytes.size());
    if (len + n > f.entries) {
        beep();
        return;
    }
    const int at = f.byte_offset(f.cursor);
    std::memmove(rec + at + n, rec + at, static_cast<std::size_t>(len - at));
    std::memcpy(rec + at, bytes.data(), bytes.size());
    // After what was inserted, counted as the locale counts characters
    // (which may split differently from how the keys came).
    f.cursor =
        f.kind->locale_text
            ? static_cast<int>(char_count(std::string_view(rec, static_cast<std::size_t>(at + n))))
            : f.cursor + 1;
}

} // namespace

bool entry_edit_key(Sed& sed, Field& f, int key) {
    const int chars = f.char_count();
    switch (key) {
    case kKeyLeft:
        if (f.cursor > 0) --f.cursor;
        break;
    case kKeyRight:
        if (f.cursor < chars) ++f.cursor;
        break;
    case kKeyHome:
    case kKeyCtrlA:
        f.cursor = 0;
        break;
    case kKeyEnd:
    case kKeyCtrlE:
        f.cursor = chars;
        break;
    case kKeyBackspace:
        if (f.cursor == 0) return true;
        erase_chars(f, f.cursor - 1, f.cursor);
        break;
    case kKeyDelete:
        if (f.cursor >= chars) return true;
        erase_chars(f, f.cursor, f.cursor + 1);
        break;
    case kKeyCtrlU:
        erase_chars(f, 0, f.cursor);
        break;
    case kKeyCtrlK:
        erase_chars(f, f.cursor, chars);
        break;
    case kKeyCtrlW:
        erase_chars(f, word_start(f), f.cursor);
        break;
    case kKeyText:
        // A character outside ASCII: its bytes as the terminal sent them,
        // where the field holds text of the locale.
        if (!f.kind->locale_text || sed.key_text().empty()) return false;
        insert_char(f, sed.key_text());
        break;
    default: {
        if (key >= kPseudoBase) return false;
        const char c = static_cast<char>(key_char(key));
        if (c < 0x20 || c > 0x7E) return false;
        insert_char(f, std::string_view(&c, 1));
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
    f.cursor = f.char_count();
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
    f.cursor = f.char_count();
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

constinit const FieldKind text_entry = entry_kind(entry_enter, entry_key);

// The same field with its text hidden: an asterisk stands for each
// character, and the text itself lives only in the field's record (cleared
// with the screen) and in the variable.
constinit const FieldKind hidden_entry = entry_kind(entry_enter, entry_key, '*');

} // namespace kit
