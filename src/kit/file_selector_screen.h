// The file selector's screen, shared by its two files: the screen itself
// (file_selector.cpp) and its fields' keys (file_selector_keys.cpp). Kit
// internal; the kit's callers use file_selector.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/palette.h"
#include "kit/scroll_list.h"
#include "kit/sed.h"

namespace kit::selector {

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

    const char* (*check)(const char* path) = nullptr;
    std::uint8_t notice_colour = palette::kPlain;

  protected:
    void paint_content(VScreen& s) const override;

  private:
    bool enter(const std::string& path, const std::string& pattern);
    void show_entries();
    void accept(const std::string& path);
    void paint_line(VScreen& s, int row, const std::string& cells, std::uint8_t attr) const;

    char* out_;
    std::size_t size_;
    std::vector<char> name_; // the name field's variable
    std::string dir_;        // absolute, without a trailing '/' but for "/"
    std::string pattern_;
    std::vector<DirEntry> entries_;
    std::vector<std::string> full_names_; // for the prompt line; "" when not cut
    std::string notice_;                  // why the name chosen will not do
    bool fresh_ = true;                   // the name field holds what the selector put there
    ScrollList list_{[](Sed& sed, int item) { of(sed).choose(item); },
                     [](Sed& sed, int item) { of(sed).highlight(item); }};
};

// The name field (a text entry whose Enter acts on the name) and the OK
// and Cancel buttons.
extern const FieldKind name_field;
extern const FieldKind button;

} // namespace kit::selector
