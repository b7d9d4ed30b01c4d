// The file selector screen: its layout, what a typed name or a chosen
// list entry does, and what it shows beyond its fields.
#include "kit/file_selector.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/dir_listing.h"
#include "kit/fields.h"
#include "kit/file_selector_screen.h"
#include "kit/keys.h"
#include "kit/locale_text.h"
#include "kit/palette.h"
#include "kit/scroll_list.h"
#include "kit/sed.h"
#include "kit/text_entry.h"

namespace kit {

namespace {

// Inner area 15 x 44: the name field on row 1, why a name will not do on
// row 2, the directory on row 3, the framed list on rows 4 to 14, OK and
// Cancel to the right of the list.
constexpr int kHeight = 15;
constexpr int kWidth = 44;
constexpr int kNameRow = 1, kNameCol = 7, kNameWidth = 35;
constexpr int kNoticeRow = 2;
constexpr int kDirRow = 3, kDirCol = 1, kDirWidth = 42;
// The list's place: see file_selector_screen.h.
constexpr int kListBottom = selector::kListRow + selector::kListRows;
constexpr int kListRight = selector::kListCol + selector::kListWidth;

// Ends a name cut to the list's width: a double angle quotation mark.
constexpr unsigned char kCutMark = 0xAF;

// The selector's own reasons; the caller's check gives the others.
constexpr const char* kTooLong = "The path is too long";
constexpr const char* kNoDirectory = "This directory cannot be read";

bool has_wildcard(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// "~" and "~/..." as in a shell: the home directory (HOME, else the
// password database's entry); a name that only begins with "~" is a name.
std::string expand_home(const std::string& typed) {
    if (typed != "~" && typed.rfind("~/", 0) != 0) return typed;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') return typed;
    return std::string(home) + typed.substr(1);
}

} // namespace

namespace selector {

Selector::Selector(char* out, std::size_t size) : out_(out), size_(size), name_(size, '\0') {
    // The name field admits any path that fits the caller's buffer.
    std::string name = "@p[" + std::to_string(kNameRow) + "," + std::to_string(kNameCol) + "]@fw" +
                       std::to_string(kNameWidth) + "[";
    for (std::size_t left = size - 1; left > 0; left -= std::min<std::size_t>(left, 1000))
        name += "@[" + std::to_string(std::min<std::size_t>(left, 1000)) + ",#]";
    name += "]";
    add("@p[1,1]Name:");
    add_template(name.c_str(), {Var{name_.data(), name_.size()}, selector::name_field});
    add("@p[4,1]\332@[30,\304]\277");
    for (int r = kListRow; r < kListRow + kListRows; ++r)
        add("@p[%d,1]\263@p[%d,32]\263", r, r);
    add("@p[14,1]\300@[30,\304]\331");
    list_.add_to(*this, kListRow, kListCol, kListRows, kListWidth);
    add("@p[6,35]@fh3[   OK   ]", selector::button);
    add("@p[8,35]@fh1[ Cancel ]", selector::button);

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
    notice_.clear();
    show_entries();
    entry_set_text(field(0), pattern_.c_str());
    fresh_ = true;
    return true;
}

// The list's texts: each name in code page 437, directories with a '/';
// one too long for the list is cut and ends in the mark, its whole text
// kept for the prompt line.
void Selector::show_entries() {
    std::vector<std::string> shown;
    shown.reserve(entries_.size());
    full_names_.clear();
    for (const DirEntry& e : entries_) {
        std::string cells = to_cp437(e.name);
        // A link to a directory shows as a link: a marked set passes it over.
        const std::string suffix = e.is_link ? "@/" : e.is_dir ? "/" : "";
        const std::size_t room = kListWidth - suffix.size();
        std::string full;
        if (cells.size() > room) {
            full = cells + suffix;
            cells.resize(room - 1);
            cells += static_cast<char>(kCutMark);
        }
        shown.push_back(cells + suffix);
        full_names_.push_back(std::move(full));
    }
    list_.set_items(*this, std::move(shown));
}

void Selector::highlight(int item) {
    set_notice(nullptr);
    // A whole name on the bottom edge leaves the marks' count in sight.
    const std::string& full = full_names_.at(static_cast<std::size_t>(item));
    const int room = kWidth - static_cast<int>(marks_label().size());
    set_prompt(full.empty() ? nullptr : keep_end(full, room).c_str());
}

void Selector::set_notice(const char* why) {
    const std::string now = why != nullptr ? to_cp437(why) : "";
    if (now == notice_) return;
    notice_ = now;
    draw();
}

bool Selector::will_do(const std::string& path) {
    if (path.size() + 1 > size_) { // a path is never cut
        set_notice(kTooLong);
        return false;
    }
    if (check != nullptr) {
        if (const char* why = check(path.c_str()); why != nullptr) {
            set_notice(why);
            return false;
        }
    }
    return true;
}

void Selector::accept(const std::string& path) {
    if (take_marks()) return; // the marked set, not the one file
    if (!will_do(path)) return;
    std::memcpy(out_, path.c_str(), path.size() + 1);
    end(1);
}

void Selector::act_on_name() {
    // With files marked, the name field's own pattern stands for them.
    if (fresh_ && take_marks()) return;
    const std::string typed = expand_home(entry_text(field(0)));
    if (typed.empty()) return;
    const std::size_t slash = typed.rfind('/');
    const std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
    const std::string full = typed[0] == '/' ? typed : join(dir_, typed);
    if (has_wildcard(last)) {
        // "dir/*.txt" enters dir with the pattern; "*.txt" stays here.
        std::string where = dir_;
        if (slash != std::string::npos) where = slash == 0 ? "/" : full.substr(0, full.rfind('/'));
        if (!enter(where, last)) {
            set_notice(kNoDirectory);
            return;
        }
        draw();
        return;
    }
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (enter(full, pattern_))
            draw();
        else
            set_notice(kNoDirectory);
        return;
    }
    // A file typed with marks made joins the set, once it will do: the
    // user typed it to have it processed.
    if (has_marks() && marked_out != nullptr) {
        if (will_do(full)) take_marks(full);
        return;
    }
    accept(full);
}

std::string Selector::item_path(int item) const {
    return join(dir_, entries_.at(static_cast<std::size_t>(item)).name);
}

void Selector::choose(int item) {
    const DirEntry& e = entries_.at(static_cast<std::size_t>(item));
    if (!e.is_dir) {
        accept(join(dir_, e.name));
        return;
    }
    if (enter(join(dir_, e.name), pattern_))
        draw();
    else
        set_notice(kNoDirectory);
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

void Selector::paint_line(VScreen& s, int row, const std::string& cells, std::uint8_t attr) const {
    for (int i = 0; i < static_cast<int>(cells.size()); ++i)
        if (row < height() && kDirCol + i < width())
            s.put(screen_row(row), screen_col(kDirCol + i),
                  static_cast<unsigned char>(cells[static_cast<std::size_t>(i)]), attr);
}

void Selector::paint_content(VScreen& s) const {
    Sed::paint_content(s);
    // The directory, its end kept when it is too long for the row.
    paint_line(s, kDirRow, keep_end(to_cp437(dir_), kDirWidth), window_colour());
    paint_line(s, kNoticeRow, keep_end(notice_, kDirWidth), notice_colour);
    // Where the highlight stands in a list longer than its rows, on the
    // list's bottom edge: " 12/140 ".
    if (list_.count() > list_.rows()) {
        // (Built from a named string: GCC 12 warns of an overlapping copy,
        // -Wrestrict, on a literal + a temporary string.)
        std::string place = " ";
        place += std::to_string(list_.selected() + 1);
        place += "/";
        place += std::to_string(list_.count());
        place += " ";
        const int start = kListRight - static_cast<int>(place.size());
        for (int i = 0; i < static_cast<int>(place.size()); ++i)
            if (start + i > kDirCol && kListBottom < height())
                s.put(screen_row(kListBottom), screen_col(start + i),
                      static_cast<unsigned char>(place[static_cast<std::size_t>(i)]),
                      window_colour());
    }
    paint_marks(s);
}

} // namespace selector

using selector::Selector;

int file_selector(char* path, std::size_t size, const FileSelectorLook& look,
                  std::vector<std::string>* marked, std::string* typed) {
    if (size == 0) return 0;
    if (marked != nullptr) marked->clear();
    if (typed != nullptr) typed->clear();
    int value = 0;
    {
        Selector sel(path, size);
        sel.check = look.check;
        sel.marked_out = marked;
        sel.typed_out = typed;
        sel.mark_colour = look.hot;
        sel.current_mark_colour = look.current_hot;
        sel.notice_colour = look.hot;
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
    return value == 1 || value == kSelectedSet ? value : 0;
}

} // namespace kit
