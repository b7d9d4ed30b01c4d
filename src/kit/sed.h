// Screens: a description built from templates in the kit's notation, shown
// in a window, run until a field ends it. Field kinds are tables of
// operations; the kit's own (menu item, button, hidden entry) are in
// fields.h, and a program may define more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kit/palette.h"
#include "kit/window.h"

namespace kit {

class Sed;
struct Field;

// A field kind. The kit calls these slots; designated initializers keep it
// readable which slot is which.
struct FieldKind {
    void (*entry)(Sed& sed, Field& field);          // the field becomes current
    bool (*exit)(Sed& sed, Field& field);           // the field is about to be left; false stays
    void (*key)(Sed& sed);                          // reads one key (sed.read_key) and acts on it
    void (*var_to_display)(Sed& sed, Field& field); // once, when the screen is first shown
    void (*display_to_var)(Sed& sed, Field& field); // for every field, when the screen ends
    std::size_t (*var_size)(const Field& field);    // bytes the variable must hold
    // How the field is drawn: in place of each entry character, mask (when
    // nonzero); the text cursor on the entry position while current.
    unsigned char mask = 0;
    bool shows_cursor = false;
    // The record holds text in the user's locale (bytes as typed, a
    // character being one or more of them), shown one character per entry
    // position; otherwise its bytes are code page 437 characters.
    bool locale_text = false;
};

// A malformed template or a field given the wrong arguments: a programming
// error, reported with the template's text.
struct TemplateError : std::logic_error {
    using std::logic_error::logic_error;
};

// The variable that a field edits: a buffer and its size.
struct Var {
    void* ptr;
    std::size_t size;
};
template <std::size_t N> Var var(char (&buf)[N]) {
    return {buf, N};
}
inline Var var(std::int16_t& word) {
    return {&word, sizeof word};
}

// One argument of a template: a printf value, a variable, a field kind or a
// data value (a string, or none).
struct Arg {
    enum class Type { Int, Str, Var, Kind } type;
    long long i = 0;
    const char* s = nullptr;
    Var v{nullptr, 0};
    const FieldKind* kind = nullptr;

    Arg(int x) : type(Type::Int), i(x) {}
    Arg(long x) : type(Type::Int), i(x) {}
    Arg(unsigned x) : type(Type::Int), i(x) {}
    Arg(const char* x) : type(Type::Str), s(x) {}
    Arg(std::nullptr_t) : type(Type::Str) {}
    Arg(Var x) : type(Type::Var), v(x) {}
    Arg(const FieldKind& k) : type(Type::Kind), kind(&k) {}
};

// One entry of a field's content: fixed text or an entry position.
inline constexpr int kEntry = -1;

struct Field {
    int row = 0, col = 0; // in the inner area
    std::string name;     // group name from {Name}; empty when none
    const FieldKind* kind = nullptr;
    Var variable{nullptr, 0};      // none for menu items and buttons
    std::vector<const char*> data; // data values; nullptr = none
    int hot = -1;                  // index of the hot letter in the shown text
    int width = -1;                // wN: columns shown, -1 = the whole content
    std::vector<int> content;      // fixed character (0-255) or kEntry
    int entries = 0;               // entry positions in content
    // What the user edits: up to entries bytes and a zero, zero-filled past
    // the text. Cleared when the screen is closed.
    std::vector<char> record;
    int cursor = 0; // entry index of the cursor: characters before it
    int offset = 0; // first shown column of the content (wN scrolling)

    int shown_width() const { return width >= 0 ? width : static_cast<int>(content.size()); }
    // The character shown at content index i (a blank for an empty entry).
    unsigned char shown_char(int i) const;
    int record_length() const;        // bytes before the zero
    int char_count() const;           // characters before the zero
    int byte_offset(int chars) const; // where the character at index chars starts
    unsigned char hot_char() const;   // 0 when the field has none
};

// The content index of entry position `entry` (one past the last entry for
// entry == entries), and keeping it inside a wN field's shown columns.
int content_index(const Field& f, int entry);
void scroll_to_cursor(Field& f);

using KeyHook = bool (*)(Sed& sed, int key); // true: the key was handled

// Every setting of a screen's window in one record, so that a screen reads
// as its table of settings: designated initializers name each value.
struct ScreenSettings {
    int row = 0, col = 0;                  // the outer top-left corner on the screen
    int height = 1, width = 1;             // the inner area
    std::uint8_t field = palette::kPlain;  // a field that is not current
    std::uint8_t window = palette::kPlain; // background and plain text
    std::uint8_t current = palette::kCurrentField;
    std::uint8_t hot = palette::kPlain, current_hot = palette::kCurrentField;
    Border border = Border::Plain;
    std::uint8_t border_colour = palette::kPlain;
    const char* title = nullptr; // of a titled box
    int features = 0;            // kBorderMove, kBorderResize
    bool shadow = false;
    std::uint8_t shadow_attr = palette::kDialogShadow;
    std::int16_t help_chapter = 0;
    bool explode = true;
    bool mouse = true;
    bool fit_height = false; // shortened to the rows shown (Window::set_fit_height)
};

// The kit's PC dialog look at a place: fields, window and hot letters on
// blue, the current field on grey, a titled border that the mouse moves and
// resizes, and the dialog shadow. A screen changes what it does otherwise.
constexpr ScreenSettings dialog_look(int row, int col, int height, int width, const char* title,
                                     std::int16_t help_chapter) {
    return {
        .row = row,
        .col = col,
        .height = height,
        .width = width,
        .field = palette::kDialogField,
        .window = palette::kDialogWindow,
        .current = palette::kCurrentField,
        .hot = palette::kHotLetter,
        .current_hot = palette::kCurrentHotLetter,
        .border = Border::Titled,
        .border_colour = palette::kDialogBorder,
        .title = title,
        .features = kBorderMove | kBorderResize,
        .shadow = true,
        .shadow_attr = palette::kDialogShadow,
        .help_chapter = help_chapter,
    };
}

class Sed : public Window {
  public:
    Sed();
    ~Sed() override; // clears every record: nothing typed outlives the screen

    // Adds a template with its arguments: printf values first, then for each
    // field its variable (if any), its kind and its data values.
    template <typename... A> void add(const char* tmpl, A&&... args) {
        add_template(tmpl, {Arg(std::forward<A>(args))...});
    }
    void add_template(const char* tmpl, std::initializer_list<Arg> args);
    // Lays out text as it stands, with no commands: for texts from outside
    // the program (a path, a message), where '@' and '%' are characters.
    void add_literal(const char* text);

    void apply(const ScreenSettings& s);
    void set_colours(std::uint8_t field, std::uint8_t window, std::uint8_t current);
    void set_hot_colours(std::uint8_t hot, std::uint8_t current_hot);
    void set_help_chapter(std::int16_t chapter) { help_chapter_ = chapter; }
    void set_mouse(bool on) { mouse_ = on; }
    void set_key_hook(KeyHook hook) { key_hook_ = hook; }

    // Shows the window with its fields filled from their variables.
    void show();
    // Runs the screen until a field ends it; returns that field's value.
    // Shows the window first when it is not shown.
    int run();

    // For field kinds.
    int read_key(); // the next key; mouse events come as pseudo keys
    // The bytes of the character when read_key gave kKeyText.
    std::string_view key_text() const { return {key_text_, key_text_len_}; }
    int field_count() const { return static_cast<int>(fields_.size()); }
    Field& field(int i) { return fields_.at(static_cast<std::size_t>(i)); }
    const Field& field(int i) const { return fields_.at(static_cast<std::size_t>(i)); }
    int current() const { return current_; }
    Field& current_field() { return field(current_); }
    void go_to(int i); // leaves the current field (if its exit allows) for field i
    void next_field(); // no wrapping at either end
    void prev_field();
    void end(int value); // the screen ends with value once the key is handled
    bool ending() const { return ending_; }
    void draw(); // the field's state changed: draw the screen again
    std::int16_t help_chapter() const { return help_chapter_; }
    KeyHook key_hook() const { return key_hook_; }
    std::uint8_t field_colour() const { return field_attr_; }
    std::uint8_t current_colour() const { return current_attr_; }

  protected:
    void paint_content(VScreen& s) const override;
    bool cursor(int& screen_row, int& screen_col) const override;
    // A press of the mouse inside the window that the screen acts on
    // itself, before its fields see it (another button, a place that is no
    // field): true when it did.
    virtual bool own_press(const MouseEvent& m) {
        (void)m;
        return false;
    }
    // Asked when the screen would end with 0 (Esc, a click outside,
    // Cancel): false keeps it running.
    virtual bool may_leave() { return true; }
    // Every field in sight: a window is never resized to hide one (the
    // current field, that keys act on, least of all).
    void min_inner_size(int& rows, int& cols) const override;

  private:
    struct Text {
        int row, col;
        unsigned char ch;
        std::uint8_t attr; // 0: the window colour
    };
    void paint_field(VScreen& s, const Field& f, bool current) const;
    int field_at(int screen_row, int screen_col) const;

    std::vector<Text> text_;
    std::vector<Field> fields_;
    int layout_row_ = 0, layout_col_ = 0; // where the next template continues
    std::uint8_t field_attr_ = palette::kPlain, current_attr_ = palette::kCurrentField;
    std::uint8_t hot_attr_ = palette::kPlain, current_hot_attr_ = palette::kCurrentField;
    std::int16_t help_chapter_ = 0;
    bool mouse_ = true;
    KeyHook key_hook_ = nullptr;
    int current_ = 0;
    bool ending_ = false;
    int value_ = 0;
    bool values_shown_ = false;
    bool running_ = false;
    int pending_key_ = 0;   // a click waiting for the field it made current
    char key_text_[4] = {}; // of the last kKeyText
    std::size_t key_text_len_ = 0;

    friend class TemplateParser;
};

// F1: the one help-request hook of the process, called with the screen's
// chapter and the current field's number from 1; it returns 1 when it showed
// help. No hook, no help.
using HelpRequest = std::int16_t (*)(std::int16_t chapter, std::int16_t paragraph);
void set_help_request(HelpRequest hook);
void request_help(std::int16_t chapter, std::int16_t paragraph);

} // namespace kit
