// The file selector screen: its layout, its name field and buttons, and
// what a typed name or a chosen list entry does.
#include "kit/file_selector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/fields.h"
#include "kit/keys.h"
#include "kit/palette.h"
#include "kit/scroll_list.h"
#include "kit/sed.h"
#include "kit/text_entry.h"

namespace kit {

namespace {

// Inner area 15 x 44: the name field on row 1, the directory on row 3, the
// framed list on rows 4 to 14, OK and Cancel to the right of the list.
constexpr int kHeight = 15;
constexpr int kWidth = 44;
constexpr int kNameRow = 1, kNameCol = 7, kNameWidth = 35;
constexpr int kDirRow = 3, kDirCol = 1, kDirWidth = 42;
constexpr int kListRow = 5, kListCol = 2, kListRows = 9, kListWidth = 30;

bool has_wildcard(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

class Selector final : public Sed {
  public:
    Selector(char* out, std::size_t size);
    static Selector& of(Sed& sed) { return static_cast<Selector&>(sed); }

    void act_on_name();
    void choose(int item);
    void go_ring(int from, int step); // Tab and Shift-Tab: name, list, OK, Cancel
    int ok_field() const { return list_.first_field() + list_.rows(); }
    int cancel_field() const { return ok_field() + 1; }
    ScrollList& list() { return list_; }

  protected:
    void paint_content(VScreen& s) const override;

  private:
    bool enter(const std::string& path, const std::string& pattern);
    void show_entries();
    void accept(const std::string& path);

    char* out_;
    std::size_t size_;
    std::vector<char> name_; // the name field's variable
    std::string dir_;        // absolute, without a trailing '/' but for "/"
    std::string pattern_;
    std::vector<DirEntry> entries_;
    ScrollList list_{[](Sed& sed, int item) { of(sed).choose(item); }};
};

void name_entry(Sed& sed, Field& f) {
    sed.set_prompt(nullptr);
    scroll_to_cursor(f);
}

void name_key(Sed& sed) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    Selector& s = Selector::of(sed);
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
        s.act_on_name();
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
        entry_edit_key(sed, sed.current_field(), key);
        return;
    }
}

void button_key(Sed& sed) {
    const int key = sed.read_key();
    if (special_key(sed, key)) return;
    Selector& s = Selector::of(sed);
    const bool ok = sed.current() == s.ok_field();
    switch (key) {
    case kKeyEsc:
        sed.end(0);
        return;
    case kKeyEnter:
    case kMouseClick:
        if (ok)
            s.act_on_name();
        else
            sed.end(0);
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

const FieldKind name_field = {
    .entry = name_entry,
    .exit = entry_exit,
    .key = name_key,
    .var_to_display = entry_var_to_display,
    .display_to_var = entry_display_to_var,
    .var_size = entry_var_size,
    .mask = 0,
    .shows_cursor = true,
};

const FieldKind selector_button = {
    .entry = nullptr,
    .exit = always_exit,
    .key = button_key,
    .var_to_display = nullptr,
    .display_to_var = nullptr,
    .var_size = no_variable,
};

Selector::Selector(char* out, std::size_t size) : out_(out), size_(size), name_(size, '\0') {
    // The name field admits any path that fits the caller's buffer.
    std::string name = "@p[" + std::to_string(kNameRow) + "," + std::to_string(kNameCol) + "]@fw" +
                       std::to_string(kNameWidth) + "[";
    for (std::size_t left = size - 1; left > 0; left -= std::min<std::size_t>(left, 1000))
        name += "@[" + std::to_string(std::min<std::size_t>(left, 1000)) + ",#]";
    name += "]";
    add("@p[1,1]Name:");
    add_template(name.c_str(), {Var{name_.data(), name_.size()}, name_field});
    add("@p[4,1]\332@[30,\304]\277");
    for (int r = kListRow; r < kListRow + kListRows; ++r)
        add("@p[%d,1]\263@p[%d,32]\263", r, r);
    add("@p[14,1]\300@[30,\304]\331");
    list_.add_to(*this, kListRow, kListCol, kListRows, kListWidth);
    add("@p[6,35]@fh3[   OK   ]", selector_button);
    add("@p[8,35]@fh1[ Cancel ]", selector_button);

    const std::string given(out, strnlen(out, size));
    pattern_ = has_wildcard(given) && given.find('/') == std::string::npos ? given : "*.*";
    std::memcpy(name_.data(), pattern_.data(), std::min(pattern_.size(), size - 1));

    char cwd[PATH_MAX];
    const std::string start = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    if (!enter(start, pattern_)) {
        // An unreadable working directory still shows where it is, and "..".
        dir_ = start;
        read_directory(dir_.c_str(), pattern_.c_str(), entries_);
        show_entries();
    }
}

// Enters the directory at path (resolved: no ".", ".." or links remain)
// with the given pattern; false, and nothing changed, when it cannot be
// read.
bool Selector::enter(const std::string& path, const std::string& pattern) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return false;
    std::vector<DirEntry> entries;
    if (!read_directory(resolved, pattern.c_str(), entries)) return false;
    dir_ = resolved;
    pattern_ = pattern;
    entries_ = std::move(entries);
    show_entries();
    entry_set_text(field(0), pattern_.c_str());
    return true;
}

void Selector::show_entries() {
    std::vector<std::string> shown;
    shown.reserve(entries_.size());
    for (const DirEntry& e : entries_)
        shown.push_back(e.is_dir ? e.name + "/" : e.name);
    list_.set_items(*this, std::move(shown));
}

void Selector::accept(const std::string& path) {
    if (path.size() + 1 > size_) return; // a path is never cut
    std::memcpy(out_, path.c_str(), path.size() + 1);
    end(1);
}

void Selector::act_on_name() {
    const std::string typed = entry_text(field(0));
    if (typed.empty()) return;
    const std::size_t slash = typed.rfind('/');
    const std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
    const std::string full = typed[0] == '/' ? typed : join(dir_, typed);
    if (has_wildcard(last)) {
        // "dir/*.txt" enters dir with the pattern; "*.txt" stays here.
        std::string where = dir_;
        if (slash != std::string::npos) where = slash == 0 ? "/" : full.substr(0, full.rfind('/'));
        if (!enter(where, last)) return;
        draw();
        return;
    }
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (enter(full, pattern_)) draw();
        return;
    }
    accept(full);
}

void Selector::choose(int item) {
    const DirEntry& e = entries_.at(static_cast<std::size_t>(item));
    if (!e.is_dir) {
        accept(join(dir_, e.name));
        return;
    }
    if (enter(join(dir_, e.name), pattern_)) draw();
}

void Selector::go_ring(int from, int step) {
    // The ring's stops: 0 the name, 1 the list, 2 OK, 3 Cancel.
    const int stop = from == 0 ? 0 : list_.holds(from) ? 1 : from == ok_field() ? 2 : 3;
    switch ((stop + step + 4) % 4) {
    case 0:
        go_to(0);
        break;
    case 1:
        if (list_.count() > 0)
            list_.focus(*this);
        else
            go_to(step > 0 ? ok_field() : 0); // an empty list is passed over
        break;
    case 2:
        go_to(ok_field());
        break;
    default:
        go_to(cancel_field());
        break;
    }
}

void Selector::paint_content(VScreen& s) const {
    Sed::paint_content(s);
    // The directory, its end kept when it is too long for the row.
    std::string shown = dir_;
    if (static_cast<int>(shown.size()) > kDirWidth)
        shown = "..." + shown.substr(shown.size() - static_cast<std::size_t>(kDirWidth - 3));
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        auto c = static_cast<unsigned char>(shown[static_cast<std::size_t>(i)]);
        if (c < 0x20 || c > 0x7E) c = '?';
        if (kDirRow < height() && kDirCol + i < width())
            s.put(screen_row(kDirRow), screen_col(kDirCol + i), c, window_colour());
    }
}

} // namespace

int file_selector(char* path, std::size_t size, const FileSelectorLook& look) {
    if (size == 0) return 0;
    int value = 0;
    {
        Selector sel(path, size);
        sel.set_colours(look.field, look.window, look.current);
        sel.set_hot_colours(look.hot, look.current_hot);
        sel.set_border(Border::Titled);
        sel.set_border_colour(look.window);
        sel.set_title(look.title);
        sel.set_border_features(kBorderMove);
        sel.set_position(look.row, look.col);
        sel.set_height(kHeight);
        sel.set_width(kWidth);
        sel.set_help_chapter(look.help_chapter);
        sel.set_explode(true);
        sel.set_mouse(true);
        sel.set_shadow(true);
        sel.set_shadow_attr(palette::kPopupShadow);
        sel.show();
        value = sel.run();
        sel.take_off();
    }
    if (value != 1) path[0] = '\0';
    return value == 1 ? 1 : 0;
}

} // namespace kit
