// process_file: what the user chooses, then the engine's in-place run of
// the file (pipeline::run: the final block of a decryption judged before
// anything is made, the temporary file, transform_stream on the records'
// streams, the overwrite), each failure turned into its numbered fatal
// error and a line on standard error that names the file, the reason and
// where the result is. A set of marked files goes to process_set instead.
#include "crypt/process_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/quote.h"
#include "core/secrets.h"
#include "core/signals.h"
#include "crypt/fatal_of.h"
#include "crypt/password.h"
#include "crypt/process_set.h"
#include "crypt/records.h"
#include "crypt/transform_stream.h"
#include "engine/in_place.h"
#include "engine/pipeline.h"
#include "kit/file_selector.h"
#include "kit/locale_text.h"
#include "kit/palette.h"
#include "kit/popup.h"
#include "kit/screen.h"

namespace {

constexpr std::uint8_t kProgressAttr = kit::palette::kTextWindow;
// The path's columns in the progress message: the message, one line, in
// the screen's width less its frame.
constexpr int kProgressPathColumns = kit::kCols - 2 - static_cast<int>(sizeof "Encrypting ..." - 1);

// Why the file chosen in the selector cannot be processed, or nullptr: so
// that the selector says it before any pass phrase is typed. The in-place
// steps open and lock the file again at once and stay the judge of it.
const char* cannot_process(const char* path) {
    struct stat st {};
    if (lstat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "Not found" : "Cannot be read";
    if (S_ISDIR(st.st_mode)) return "A directory";
    // Another run's at work, or one left over: never a file to process.
    const char* slash = std::strrchr(path, '/');
    if (in_place::temp_name_kind(slash != nullptr ? slash + 1 : path) != in_place::TempName::None)
        return "A temporary file of a run";
    if (S_ISLNK(st.st_mode)) return "A symbolic link, not the file itself";
    if (!S_ISREG(st.st_mode)) return "Not a plain file";
    if (access(path, R_OK) != 0) return "Cannot be read";
    if (access(path, W_OK) != 0) return "Cannot be written";
    return nullptr;
}

constexpr kit::FileSelectorLook kSelectorLook = {
    .row = 4,
    .col = 17,
    .field = kit::palette::kDialogField,
    .window = kit::palette::kDialogBorder, // the selector's window is in its border's colour
    .current = kit::palette::kCurrentField,
    .hot = kit::palette::kHotLetter,
    .current_hot = kit::palette::kCurrentHotLetter,
    .title = " Select file ",
    .help_chapter = 0,
    .check = cannot_process,
};

int (*Confirm)() = nullptr;

char KeptNote[kNoteSize];

// Both phrases cleared, on every way out of a run.
void clear_phrases() {
    core::wipe(PassPhrase, sizeof PassPhrase);
    core::wipe(VerifyPhrase, sizeof VerifyPhrase);
}

// Every return of process_file goes through here, aborted ones included.
struct ClearOnReturn {
    ~ClearOnReturn() {
        clear_phrases();
        TempPath[0] = '\0';
        clear_set_key();
        core::set_signal_cleanup(nullptr);
        set_fatal_cleanup(nullptr);
    }
};

// A failed step ends the run. Standard error then says which file failed
// and why, and what a temporary file that the run leaves holds.
void check(const in_place::Status& s) {
    if (s.ok()) return;
    in_place::kept_note(s, SelectedPath, KeptNote, sizeof KeptNote);
    set_fatal_reason(s.path, s.error, s.reason, KeptNote[0] != '\0' ? KeptNote : nullptr);
    clear_phrases();
    fatal_error(fatal_of(s.outcome));
}

// The pass phrase twice and the same both times, and a Yes: for one file
// and for a marked set alike. False when the user leaves any of them.
bool phrase_and_yes() {
    if (enter_password() == 0 || verify_password() == 0) return false;
    const bool same = std::strcmp(PassPhrase, VerifyPhrase) == 0;
    core::wipe(VerifyPhrase, sizeof VerifyPhrase); // no longer needed
    return same && Confirm != nullptr && Confirm() != 0;
}

// The streams of the transform: the records, on descriptors of their own
// so that closing them leaves the run's descriptors (and the lock) open.
void open_streams(const in_place::File& file) {
    const int in = dup(file.input_fd());
    InputStream = in >= 0 ? fdopen(in, "rb+") : nullptr;
    if (InputStream == nullptr) {
        if (in >= 0) close(in);
        check({.outcome = in_place::Outcome::Input, .error = errno, .path = file.path()});
    }
    const int out = dup(file.temp_fd());
    OutputStream = out >= 0 ? fdopen(out, "wb+") : nullptr;
    if (OutputStream == nullptr) {
        if (out >= 0) close(out);
        check({.outcome = in_place::Outcome::Output, .error = errno, .path = file.temp_path()});
    }
}

// Nothing passes through the streams' buffers (the transform reads and
// writes their descriptors), so closing them cannot lose data; a failure
// is still a failure.
void close_streams(const in_place::File& file) {
    const int in = std::fclose(InputStream);
    InputStream = nullptr;
    const int out = std::fclose(OutputStream);
    OutputStream = nullptr;
    if (in != 0) check({.outcome = in_place::Outcome::Read, .error = errno, .path = file.path()});
    if (out != 0)
        check({.outcome = in_place::Outcome::Write, .error = errno, .path = file.temp_path()});
}

// The second half of the progress bar: the result written back.
void copy_progress(std::uint64_t done, std::uint64_t total) {
    const unsigned permille = total == 0 || done >= total
                                  ? 1000
                                  : 500 + static_cast<unsigned>(500.0 * static_cast<double>(done) /
                                                                static_cast<double>(total));
    kit::message_progress(permille);
}

} // namespace

void set_process_confirm(int (*confirm)()) {
    Confirm = confirm;
}

namespace {

// The temporary file tried: where it was made, the records' streams on it
// and the progress message shown.
void temp_tried(const in_place::File& f, const in_place::Status& made) {
    if (!made.ok()) return;
    std::snprintf(TempPath, sizeof TempPath, "%s", f.temp_path());
    open_streams(f);
    // The path as the screen shows it, cut at its start when too long,
    // so that the file's name stays in sight.
    const std::string shown = kit::keep_end(kit::to_cp437(SelectedPath), kProgressPathColumns);
    // The message shows this text until process_file takes it down.
    char progress_text[kPathSize + 16]; // "Encrypting <path>..."
    std::snprintf(progress_text, sizeof progress_text,
                  Direction == 1 ? "Encrypting %s..." : "Decrypting %s...", shown.c_str());
    kit::message_nowait(progress_text, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain, true);
}

// The steps of the file are the engine's in-place run; the records and
// screens of each are set here, around them.
pipeline::Plan plan_of(in_place::File& file) {
    pipeline::Plan plan;
    plan.operation = chosen_operation();
    plan.mode = chosen_mode();
    plan.key = &check_key();
    // The pass phrase twice and a Yes, the file open and locked; the key
    // it makes judges a decryption's final block before anything is made,
    // so that a wrong pass phrase writes nothing.
    plan.hooks.key = [] {
        if (!phrase_and_yes()) return false;
        derive_check_key();
        return true;
    };
    // A run that ends before the file is touched leaves no temporary file:
    // until then it holds part of the result (on decryption, plain text).
    plan.hooks.before_temp = [] {
        clear_set_key();
        core::set_signal_cleanup(in_place::File::remove_partial);
        set_fatal_cleanup(in_place::File::remove_partial);
        return false;
    };
    plan.hooks.temp_tried = temp_tried;
    // transform_stream on the records' streams; its failures are its own
    // fatal errors, so it returns only when done.
    plan.step = [](int, int) {
        transform_stream();
        return transform::Outcome{};
    };
    // Termination signals are held from here to the end: once the whole
    // result stands as TMP<n>.whole the run must not end until it is whole
    // in the file too, and nothing may remove that temporary file but the
    // last step. A signal that came meanwhile ends the run afterwards.
    plan.hooks.overwriting = [&file] {
        core::hold_signals();
        close_streams(file);
    };
    plan.hooks.copy_progress = copy_progress;

    return plan;
}

} // namespace

int process_file() {
    ClearOnReturn clear_on_return;
    SelectedPath[0] = '\0';
    clear_phrases();
    std::strcpy(SelectedPath, "*.*");
    // The files marked in the selector, when it hands over a set.
    std::vector<std::string> marked;
    std::string typed; // a name typed with the marks, which joined them
    const int chosen =
        kit::file_selector(SelectedPath, sizeof SelectedPath, kSelectorLook, &marked, &typed);
    kit::set_popup_shadow(kit::palette::kPopupShadow); // from the selector on, its shadow
    if (chosen == kit::kSelectedSet) return process_set(marked, phrase_and_yes, typed);

    if (SelectedPath[0] == '\0') return 0;
    // Opened and locked before the pass phrase is asked for: a file that
    // cannot be written, or that another run is processing, is refused
    // before the user types anything.
    in_place::File file;
    check(file.open(SelectedPath));

    const pipeline::Plan plan = plan_of(file);
    const pipeline::Ending e = pipeline::run(file, plan);
    if (e.stage == pipeline::Stage::Declined) return 0;
    if (e.stage == pipeline::Stage::Check && e.step.ok()) {
        // Nothing was made: the error stands at once, as for the dialogs.
        set_fatal_reason(SelectedPath, 0, transform::kBadFinalBlockText);
        clear_phrases();
        fatal_error(fatal_of(transform::Result::BadFinalBlock));
    }
    check(e.step);
    core::release_signals();

    kit::message_nowait(nullptr, -1, -1, -1, -1, kProgressAttr, kit::Border::Plain);
    return 0;
}
