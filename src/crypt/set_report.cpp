// The end of a set of marked files: the counts, the files that failed with
// their reasons and kept results, the names passed over, in one pop-up.
#include "crypt/set_report.h"

#include <algorithm>
#include <cstring>

#include "core/quote.h"
#include "engine/outcome.h"
#include "kit/locale_text.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/text_window.h"

namespace {

constexpr const char* kPrompt = "Press Enter";
constexpr int kItemIndent = 2; // a file's line
constexpr int kMoreIndent = 4; // what goes on from it, and its kept result

// The notes of the in-place steps are lines for standard error; in the
// pop-up the program's name before them says nothing.
std::string without_name(const std::string& note) {
    constexpr std::string_view kName = "quillok: ";
    return note.starts_with(kName) ? note.substr(kName.size()) : note;
}

// `cells` broken to the pop-up's width, its first line at `first` columns
// in, the lines after it at `more`.
void append_broken(std::vector<std::string>& to, const std::string& cells, int first, int more) {
    const std::vector<std::string> lines =
        kit::break_lines(cells.c_str(), kit::kTextMaxWidth - more);
    for (std::size_t i = 0; i < lines.size(); ++i)
        to.push_back(std::string(static_cast<std::size_t>(i == 0 ? first : more), ' ') + lines[i]);
}

// "1 file", "3 files".
std::string files(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

} // namespace

// Why a file failed, as the fatal errors' lines say it: the system's
// reason or the program's own. A transform that failed comes first: the
// step after it, the partial temporary file's removal, can only fail in
// turn, and the note says what is left of it.
std::string set_failure_reason(const file_set::FileEnd& end, const std::string& name) {
    if (end.transform.result != transform::Result::Done) {
        const outcome::Told t = outcome::of(
            end.transform, name.c_str(), end.temp_path.empty() ? nullptr : end.temp_path.c_str());
        if (!t.output) return t.why();
        return t.path == nullptr
                   ? std::string("writing its temporary file: ") + t.why()
                   : "writing its temporary file " + core::quoted(t.path) + ": " + t.why();
    }
    const outcome::Told t = outcome::of(end.step, name.c_str());
    // A failure of the temporary file names it after the file's own name.
    return t.path != nullptr && name != t.path ? core::quoted(t.path) + ": " + t.why() : t.why();
}

void SetReport::add(std::vector<Item>& to, const std::string& path, const char* why,
                    const std::string& note) {
    // Names from outside are shown as standard error would show them, so
    // that none can hide as another, then in the screen's code page.
    Item item{.path = path, .lines = {}};
    append_broken(item.lines, kit::to_cp437(core::quoted(path) + ": " + why), kItemIndent,
                  kMoreIndent);
    if (!note.empty())
        append_broken(item.lines, kit::to_cp437(without_name(note)), kMoreIndent, kMoreIndent);
    to.push_back(std::move(item));
}

void SetReport::walked(const file_set::Found& found) {
    for (const file_set::Skip& s : found.skipped) {
        ++skipped_;
        add(skips_, s.path, s.reason != nullptr ? s.reason : "passed over");
    }
    for (const file_set::WalkError& e : found.errors) {
        ++failed_;
        add(failures_, e.path, std::strerror(e.error));
    }
}

void SetReport::ended(const file_set::FileEnd& end) {
    const std::string name = files_[end.index].path();
    if (!end.temp_notice.empty() &&
        std::find(notices_.begin(), notices_.end(), end.temp_notice) == notices_.end())
        notices_.push_back(end.temp_notice);
    switch (end.verdict) {
    case file_set::Verdict::Done:
        ++done_;
        return;
    case file_set::Verdict::Skipped:
        ++skipped_;
        add(skips_, name, ("the same file as " + core::quoted(files_[end.same_as].path())).c_str());
        return;
    case file_set::Verdict::NotBegun:
        ++failed_;
        add(failures_, name, "not begun: the set stopped before it");
        return;
    case file_set::Verdict::Failed:
        break;
    }
    ++failed_;
    // The second line of the outcome's own, where no kept file has one.
    const outcome::Told t = outcome::of(end.transform, name.c_str(), nullptr);
    add(failures_, name, set_failure_reason(end, name).c_str(),
        end.note.empty() && t.more != nullptr ? std::string(t.more) : end.note);
}

std::string SetReport::text(bool encrypt) const {
    std::string out = files(done_) + (encrypt ? " encrypted, " : " decrypted, ") +
                      std::to_string(failed_) + " failed, " + std::to_string(skipped_) +
                      " skipped.";
    // Marks that stand for no file: nothing to do, and why.
    if (files_.empty() && done_ + failed_ + skipped_ == 0)
        out += encrypt ? "\n\nThe marks stand for no file: the marked directories hold no\n"
                         "plain file to encrypt."
                       : "\n\nThe marks stand for no file: the marked directories hold no\n"
                         "plain file to decrypt.";
    auto section = [&out](const char* title, const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        out += "\n\n";
        out += title;
        for (const std::string& l : lines)
            out += "\n" + l;
    };
    // By name, as a listing is read; the run ends its files in any order.
    auto sorted = [](std::vector<Item> items) {
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.path < b.path; });
        std::vector<std::string> lines;
        for (const Item& i : items)
            lines.insert(lines.end(), i.lines.begin(), i.lines.end());
        return lines;
    };
    section("Failed:", sorted(failures_));
    section("Skipped:", sorted(skips_));
    std::vector<std::string> notices;
    for (const std::string& n : notices_)
        append_broken(notices, kit::to_cp437(without_name(n)), 0, kItemIndent);
    section("Temporary files:", notices);
    return out;
}

void SetReport::show(bool encrypt) const {
    const std::string body = text(encrypt);
    // A scroll bar only where there is something to scroll.
    const bool scrolls = static_cast<int>(kit::break_lines(body.c_str()).size()) >
                         kit::popup_rows(2, kit::popup_shadow() >= 0);
    kit::TextWindow window(encrypt ? "Encrypt" : "Decrypt", body.c_str(), -1, -1, -1, -1,
                           kit::palette::kTextWindow, 0, kit::Border::Titled, scrolls);
    window.set_prompt(kPrompt);
    window.set_enter_closes(true);
    window.set_click_outside_closes(false);
    window.run();
}
