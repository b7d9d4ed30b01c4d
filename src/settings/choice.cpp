// The choice field. Its state is the mark position, the field's first entry:
// the check mark or nothing. The mark moves only on Space or a click; the
// variables change only when the screen ends, so a caller can still put back
// what it saved when the user leaves without keeping.
#include "settings/choice.h"

#include <cstdint>

#include "kit/fields.h"
#include "kit/keys.h"

namespace {

constexpr char kMark = '\373'; // code page 437 check mark

std::int16_t& variable(kit::Field& f) {
    return *static_cast<std::int16_t*>(f.variable.ptr);
}

bool marked(const kit::Field& f) {
    return f.record[0] != '\0';
}

void set_mark(kit::Field& f, bool on) {
    f.record[0] = on ? kMark : '\0';
}

void choice_to_display(kit::Sed&, kit::Field& f) {
    set_mark(f, variable(f) != 0);
}

void choice_to_var(kit::Sed&, kit::Field& f) {
    variable(f) = marked(f) ? 1 : 0;
}

std::size_t one_word(const kit::Field&) {
    return sizeof(std::int16_t);
}

// The current member becomes the one marked member of its group. Members are
// fields of this kind whose name equals the current one's, case and all.
void mark(kit::Sed& sed) {
    kit::Field& cur = sed.current_field();
    const bool was_marked = marked(cur);
    for (int i = sed.field_count() - 1; i >= 0; --i) {
        kit::Field& f = sed.field(i);
        if (f.kind != &choice_funcs || f.name != cur.name) continue;
        const bool is_current = i == sed.current();
        // A member that is marked already stays so; only the others clear.
        if (!was_marked || !is_current) set_mark(f, is_current);
    }
    sed.draw();
}

} // namespace

void choice_key(kit::Sed& sed) {
    int key = sed.read_key();
    if (kit::KeyHook hook = sed.key_hook(); hook != nullptr && hook(sed, key)) return;
    if (kit::special_key(sed, key)) return;
    if (kit::movement_key(sed, key)) return;
    if (kit::paging_key(sed, key)) return;
    // Space acts as a click on the member.
    if (kit::key_char(key) == ' ') key = kit::kMouseClick;
    switch (key) {
    case kit::kMouseClick:
        // A member without a group name has nothing to mark; the click then
        // falls to the hot letters, where a pseudo key finds no field.
        if (!sed.current_field().name.empty()) {
            mark(sed);
            return;
        }
        break;
    case kit::kKeyHome:
        sed.go_to(0);
        return;
    case kit::kKeyEnd:
        sed.go_to(sed.field_count() - 1);
        return;
    default:
        break;
    }
    // Tab, Shift-Tab, Left and Right carry no hot letter: they do nothing.
    kit::hot_letter_key(sed, key);
}

const kit::FieldKind choice_funcs = {
    .entry = kit::prompt_entry,          // the label goes to the border's prompt line
    .exit = kit::always_exit,            // leaving is always allowed
    .key = choice_key,                   // one key: marking, moving, F1, leaving
    .var_to_display = choice_to_display, // mark when the variable is nonzero
    .display_to_var = choice_to_var,     // 1 when marked, 0 when not, however the screen ended
    .var_size = one_word,                // the variable is one 16-bit word
};
