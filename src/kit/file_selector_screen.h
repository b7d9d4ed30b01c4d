// The file selector's screen, shared by its files: the screen itself
// (file_selector.cpp), its fields' keys (file_selector_keys.cpp) and its
// marks (file_selector_marks.cpp). Kit
// internal; the kit's callers use file_selector.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/palette.h"
#include "kit/scroll_list.h"
#include "kit/sed.h"

namespace kit::selector {

// Where the list lies inside the selector's frame: laid out by
// file_selector.cpp, its marked rows painted by file_selector_marks.cpp.
constexpr int kListRow = 5, kListCol = 2, kListRows = 9, kListWidth = 30;

class Selector final : public Sed {
  public:
    Selector(char* out, std::size_t size);
    static Selector& of(Sed& sed) { return static_cast<Selector&>(sed); }

    void act_on_name();
    void choose(int item);
    void highlight(int item);
    void go_ring(int from, int step); // Tab and Shift-Tab: name, list, OK, Cancel
    int ok_field() const { return list_.first_field() + list_.rows(); }
    int cancel_field() const { return ok_field() + 1; }
    ScrollList& list() { return list_; }
    void set_notice(const char* why); // nullptr clears it
    void name_edited() { fresh_ = false; }
    bool name_fresh() const { return fresh_; }

    // Marking (file_selector_marks.cpp). Marks are absolute paths, kept
    // across the directories visited.
    void toggle_mark(int item);                     // Insert and Space
    void mark_from_outside();                       // Insert in another field than the list
    void mark_by_pattern(bool mark);                // + and -
    void invert_marks();                            // *
    bool list_key(int key);                         // the marking keys of the list
    bool take_marks(const std::string& typed = {}); // true when marks were there to take
    bool has_marks() const { return !marks_.empty(); }

    const char* (*check)(const char* path) = nullptr;
    std::uint8_t notice_colour = palette::kPlain;
    std::uint8_t mark_colour = palette::kPlain, current_mark_colour = palette::kPlain;
    std::vector<std::string>* marked_out = nullptr; // where the set goes; none: it stays
    std::string* typed_out = nullptr;               // a typed name that joined the set

  protected:
    void paint_content(VScreen& s) const override;
    bool own_press(const MouseEvent& m) override; // marking with the mouse
    bool may_leave() override;                    // with marks, asks first

  private:
    bool enter(const std::string& path, const std::string& pattern);
    void show_entries();
    void accept(const std::string& path);
    bool will_do(const std::string& path); // else the notice says why
    void paint_line(VScreen& s, int row, const std::string& cells, std::uint8_t attr) const;
    void paint_marks(VScreen& s) const;
    bool marked(int item) const;
    bool below_mark(const std::string& path) const; // in a marked directory
    std::vector<std::string> set_of_marks() const;  // each file counted once
    std::string item_path(int item) const;          // the entry's absolute path
    void marks_changed();
    void highlight_a_file(const char* pattern); // off a directory, onto a file
    std::string marks_label() const;            // " 3 marked " on the bottom edge; "" for none

    char* out_;
    std::size_t size_;
    std::vector<char> name_; // the name field's variable
    std::string dir_;        // absolute, without a trailing '/' but for "/"
    std::string pattern_;
    std::vector<DirEntry> entries_;
    std::vector<std::string> full_names_; // for the prompt line; "" when not cut
    std::string notice_;                  // why the name chosen will not do
    bool fresh_ = true;                   // the name field holds what the selector put there
    std::set<std::string> marks_;
    std::size_t counted_ = 0; // the marks not below a marked directory
    ScrollList list_{[](Sed& sed, int item) { of(sed).choose(item); },
                     [](Sed& sed, int item) { of(sed).highlight(item); },
                     [](Sed& sed, int key) { return of(sed).list_key(key); }};
};

// The name field (a text entry whose Enter acts on the name) and the OK
// and Cancel buttons.
extern const FieldKind name_field;
extern const FieldKind button;

} // namespace kit::selector
