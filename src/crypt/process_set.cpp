// process_set: the marked set walked, the pass phrase asked once and made
// into one key, the run of the set with its progress message, the report.
#include "crypt/process_set.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>

#include "core/quote.h"
#include "crypt/records.h"
#include "crypt/set_record.h"
#include "crypt/set_report.h"
#include "crypt/transform_stream.h"
#include "engine/file_set.h"
#include "kit/display.h"
#include "kit/locale_text.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/screen.h"

namespace {

constexpr std::uint8_t kProgressAttr = kit::palette::kTextWindow;
// The message is at most the screen's width less its frame, and at least
// as wide as one file's message with its bar.
constexpr int kMaxWidth = kit::kCols - 2;
constexpr int kMinWidth = 30;
// The set's count stands above the dialogs, which open at row 9.
constexpr int kWhatRow = 4;
// The path's columns: as in one file's message.
constexpr int kPathColumns = kMaxWidth - static_cast<int>(sizeof "Encrypting ..." - 1);

// The set's figures beneath the name: "3/12 files, 4.1/30.0 MB", the files
// ended and the bytes done, in decimal units chosen by the set's size.
std::string figures(const file_set::Progress& p) {
    char text[128];
    if (p.bytes < 1000) {
        std::snprintf(text, sizeof text, "%zu/%zu files, %" PRIu64 "/%" PRIu64 " bytes",
                      p.files_done, p.files, p.bytes_done, p.bytes);
        return text;
    }
    struct Unit {
        double size;
        const char* name;
    };
    constexpr Unit kUnits[] = {{1e3, "kB"}, {1e6, "MB"}, {1e9, "GB"}, {1e12, "TB"}};
    Unit u = kUnits[0];
    for (const Unit& candidate : kUnits)
        if (static_cast<double>(p.bytes) >= candidate.size) u = candidate;
    std::snprintf(text, sizeof text, "%zu/%zu files, %.1f/%.1f %s", p.files_done, p.files,
                  static_cast<double>(p.bytes_done) / u.size, static_cast<double>(p.bytes) / u.size,
                  u.name);
    return text;
}

// "Encrypting <path>...", the path cut at its start as one file's message
// cuts it.
std::string name_line(const std::string& path) {
    return std::string(Direction == 1 ? "Encrypting " : "Decrypting ") +
           kit::keep_end(kit::to_cp437(path), kPathColumns) + "...";
}

// The progress message of the set: the name that a job took last, as one
// file's message shows it, the set's figures on the line beneath, and one
// bar over the set's bytes. Its width is fixed for the set, so that it
// does not jump as the names change.
class SetProgress final : public file_set::Watcher {
  public:
    SetProgress(std::span<const file_set::Entry> files, SetReport& report, SetRecord& record)
        : files_(files), report_(report), record_(record) {
        progress_.files = files.size();
        int width = kMinWidth;
        for (const file_set::Entry& e : files) {
            progress_.bytes += e.size;
            width = std::max(width, static_cast<int>(name_line(e.path()).size()));
        }
        file_set::Progress all = progress_;
        all.files_done = all.files;
        all.bytes_done = all.bytes;
        width_ = std::min(kMaxWidth, std::max(width, static_cast<int>(figures(all).size())));
    }

    void show() {
        kit::message_nowait(text().c_str(), -1, -1, -1, width_, kProgressAttr, kit::Border::Plain,
                            true);
    }
    void hide() { kit::message_nowait(nullptr, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain); }

    void started(std::size_t index) override {
        current_ = index;
        kit::message_update(text().c_str(), permille());
    }
    void ended(const file_set::FileEnd& end) override {
        report_.ended(end);
        record_.ended(end);
    }
    void moved(const file_set::Progress& p) override {
        progress_ = p;
        kit::message_update(text().c_str(), permille());
        // No screen reads keys meanwhile: the notice of a terminal made
        // too small must still hear its Q.
        kit::poll_input();
    }

  private:
    std::string text() const {
        const std::string name = files_.empty() ? std::string() : files_[current_].path();
        return name_line(name) + "\n" + figures(progress_);
    }
    unsigned permille() const {
        const auto part = [](std::uint64_t done, std::uint64_t all) {
            return done >= all ? 1000u
                               : static_cast<unsigned>(1000.0 * static_cast<double>(done) /
                                                       static_cast<double>(all));
        };
        // A set of empty files moves by its files.
        return progress_.bytes > 0 ? part(progress_.bytes_done, progress_.bytes)
                                   : part(progress_.files_done, progress_.files);
    }

    std::span<const file_set::Entry> files_;
    SetReport& report_;
    SetRecord& record_;
    file_set::Progress progress_;
    std::size_t current_ = 0;
    int width_ = kMinWidth;
};

// What the set is, above the pass phrase's dialogs and the confirmation
// until the run's message takes its place: how many files, and a name
// typed with the marks, which joins them.
void show_what(std::size_t files, const std::string& typed) {
    // However the set was taken (OK, Enter or a click on a file, Enter in
    // the name field), it is the marked set that is asked for.
    std::string text = "The marked set: " + std::to_string(files) +
                       (files == 1 ? " file to " : " files to ") +
                       (Direction == 1 ? "encrypt" : "decrypt");
    if (!typed.empty())
        text = "The marked set and the name typed,\n" +
               kit::keep_end(kit::to_cp437(core::quoted(typed)), kMaxWidth - 2) + ":\n" +
               std::to_string(files) + (files == 1 ? " file to " : " files to ") +
               (Direction == 1 ? "encrypt" : "decrypt");
    kit::message_nowait(text.c_str(), kWhatRow, -1, -1, -1, kProgressAttr, kit::Border::Plain);
}

// "12,345": a count with its thousands apart, as the walk's message shows it.
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The set's key goes on every way out of its run.
struct ClearSetKey {
    ~ClearSetKey() { clear_set_key(); }
};

} // namespace

std::string set_walk_text(std::size_t found) {
    constexpr const char* kHead = "Looking for the files of the marked set...";
    constexpr int kWidth = sizeof "Looking for the files of the marked set..." - 1;
    char line[kWidth + 1];
    std::snprintf(line, sizeof line, "%*s", kWidth,
                  (grouped(found) + (found == 1 ? " file found" : " files found")).c_str());
    return std::string(kHead) + "\n" + line;
}

int process_set(const std::vector<std::string>& marked, bool (*ask)(), const std::string& typed) {
    std::vector<const char*> names;
    names.reserve(marked.size());
    for (const std::string& m : marked)
        names.push_back(m.c_str());
    // A marked directory stands for the plain files below it, on its own
    // file system; links, FIFOs and devices below it are passed over.
    // A large tree takes a while to walk: the screen counts the files
    // found, and the notice of a terminal made too small hears its Q and
    // Ctrl-C meanwhile (an interrupt, which ends the program here as
    // anywhere outside a run: nothing is touched yet).
    kit::message_nowait(set_walk_text(0).c_str(), -1, -1, -1, -1, kProgressAttr,
                        kit::Border::Plain);
    const auto walked_so_far = [](std::size_t files) {
        kit::message_update(set_walk_text(files).c_str(), 0);
        kit::poll_input();
        return true;
    };
    const file_set::Found found =
        file_set::walk(names, {.recursive = true, .progress = walked_so_far});
    kit::message_nowait(nullptr, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain);
    SetReport report(found.files);
    report.walked(found);
    SetRecord record(found.files, Direction == 1);
    record.walked(found);

    // With nothing to process, the report says why at once.
    if (!found.files.empty()) {
        show_what(found.files.size(), typed);
        const bool yes = ask();
        kit::message_nowait(nullptr, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain);
        if (!yes) return 0;
        ClearSetKey clear_key;
        const file_set::Settings settings{
            .operation = chosen_operation(),
            .mode = chosen_mode(),
            .key = &derive_set_key(),
            .jobs = 0,    // a file per core at once,
            .threads = 0, // and the cores' threads across them
            .keep_going = true,
        };
        SetProgress progress(found.files, report, record);
        progress.show();
        // A termination signal removes every job's partial temporary file
        // at once, as for one file; the run then ends the program once the
        // files in their copy back are whole, the record of the set on
        // standard error.
        record.arm();
        file_set::run(found.files, settings, progress);
        record.disarm();
        progress.hide();
    }
    report.show(Direction == 1);
    return 0;
}
