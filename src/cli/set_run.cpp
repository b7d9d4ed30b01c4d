// --in-place on a set: the files of the operands (with -r every plain file
// below a directory among them) through the set runner, several at once,
// each with every guarantee of the in-place steps. Each file done, skipped
// or failed is told on standard error as it ends, a failure with the file,
// the reason and where a temporary file that stays stands; the set ends
// with one summary line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "cli/failure.h"
#include "cli/operands.h"
#include "cli/pass_phrase.h"
#include "cli/progress.h"
#include "cli/runs.h"
#include "cli/set_report.h"
#include "core/quote.h"
#include "core/signals.h"
#include "engine/file_set.h"
#include "engine/in_place.h"

namespace cli {

namespace {

// The lines of a run on standard error and its progress line. The runner
// calls it on the thread that called it, one call at a time.
class Lines : public file_set::Watcher {
  public:
    Lines(const Options& o, std::span<const file_set::Entry> files, Tally& tally)
        : o_(o), files_(files), tally_(tally), order_(files.size()) {
        std::uint64_t bytes = 0;
        for (const file_set::Entry& e : files)
            bytes += e.size;
        show_ = progress_wanted(o.progress, bytes);
        interrupted_.update(o, files.size(), tally, 0);
    }
    ~Lines() override { progress_.clear(); }

    void ended(const file_set::FileEnd& end) override {
        progress_.clear();
        tell(end);
        interrupted_.update(o_, files_.size(), tally_, order_.ended());
    }

  private:
    void tell(const file_set::FileEnd& end) {
        // A second name of a file says so once the first has told how it
        // ended, not before the line it points to.
        if (end.verdict == file_set::Verdict::Skipped && order_.wait(end)) return;
        tell_now(end);
        for (const file_set::FileEnd& later : order_.after(end.index))
            tell_now(later);
    }

    void tell_now(const file_set::FileEnd& end) {
        const std::string shown = files_[end.index].path();
        const char* path = shown.c_str();
        if (!end.temp_notice.empty()) say_notice(end.temp_notice.c_str());
        switch (end.verdict) {
        case file_set::Verdict::Done:
            ++tally_.done;
            if (!o_.quiet) {
                std::snprintf(note_, sizeof note_, "%s: %s", core::quoted(path).c_str(),
                              o_.operation == transform::Operation::Encrypt ? "encrypted"
                                                                            : "decrypted");
                say(note_);
            }
            break;
        case file_set::Verdict::Skipped:
            ++tally_.skipped;
            // The first name may still be under way, or may have failed:
            // nothing is said of how it ends, which its own line tells.
            if (!o_.quiet) {
                std::snprintf(note_, sizeof note_, "%s: skipped: the same file as %s",
                              core::quoted(path).c_str(),
                              core::quoted(files_[end.same_as].path().c_str()).c_str());
                say(note_);
            }
            break;
        case file_set::Verdict::Failed:
            // Stopped by a termination signal, which ends the run by itself
            // once the files in their copy back are whole.
            if (end.step.ok() && end.transform.result == transform::Result::Stopped) {
                ++tally_.stopped;
                break;
            }
            tally_.fail(report(failure_of(end, path)));
            break;
        case file_set::Verdict::NotBegun:
            ++tally_.not_begun;
            break;
        }
    }

  public:
    // The set's line: its files and bytes done of all, drawn at once at
    // the start and again when a file has ended.
    void moved(const file_set::Progress& p) override {
        if (!show_) return;
        bool at_once = p.files_done != files_done_;
        if (!started_) {
            started_ = at_once = true;
            progress_.start(true, label_, p.bytes, true);
        }
        files_done_ = p.files_done;
        std::snprintf(label_, sizeof label_, "%zu/%zu files", p.files_done, p.files);
        progress_.update(p.bytes_done, at_once);
    }

  private:
    // The failure as the one file's run tells it: the transform's (a
    // failed write names the temporary file), or the step's file and
    // reason, and what a temporary file that stays holds. The transform
    // comes first: the removal of its partial file after it can only fail
    // in turn, and the note says what is left.
    Failure failure_of(const file_set::FileEnd& end, const char* path) {
        Failure f;
        const std::uint64_t size = files_[end.index].size;
        if (end.transform.result == transform::Result::WriteError && !end.temp_path.empty()) {
            // The temporary file's failure is the file's: say which file
            // stays as it was, so that a rerun takes only those.
            std::snprintf(reason_, sizeof reason_,
                          "was not changed: its temporary file %s could not be written: %s",
                          core::quoted(end.temp_path).c_str(), std::strerror(end.transform.error));
            f = {.status = exit_of(end.transform.result), .path = path, .reason = reason_};
        } else if (end.transform.result == transform::Result::BadFinalBlock &&
                   (size == 0 || size % transform::kBlockSize != 0))
            f = bad_length(size, path);
        else if (end.transform.result != transform::Result::Done)
            f = engine_failure(end.transform, path,
                               end.temp_path.empty() ? path : end.temp_path.c_str());
        else
            f = {.status = exit_of(end.step),
                 .path = end.step.path != nullptr ? end.step.path : path,
                 .error = end.step.error,
                 .reason = end.step.reason};
        if (!end.note.empty() && f.more == nullptr) {
            std::snprintf(note_, sizeof note_, "%s", end.note.c_str());
            f.more = note_;
        }
        return f;
    }

    // The notice of a temporary directory passed over, once for as long as
    // it stays the same: every file of a set would say it again.
    void say_notice(const char* notice) {
        if (std::strncmp(notice, notice_, sizeof notice_) == 0) return;
        std::snprintf(notice_, sizeof notice_, "%s", notice);
        say(notice_);
    }

    const Options& o_;
    std::span<const file_set::Entry> files_;
    Tally& tally_;
    EndOrder order_;
    InterruptedLine interrupted_;
    bool show_ = false, started_ = false;
    std::size_t files_done_ = 0;
    ProgressLine progress_;
    char label_[48] = "";
    char note_[kNoteSize] = "";
    char notice_[kPathSize + 160] = "";
    char reason_[4 * kPathSize + 160] = "";
};

// Opens and locks the first entry that can be processed, as the run will
// open it, so that a set whose files cannot be processed is refused before
// the pass phrase is asked for; returns how many entries come before it.
// Those are told as failures; without keep_going the first failure ends
// the search (and the set).
std::size_t open_first(const Options& o, std::span<const file_set::Entry> files,
                       std::optional<in_place::File>& first, Tally& tally) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const in_place::Status s = file_set::open_entry(first.emplace(), files[i]);
        if (s.ok()) return i;
        tally.fail(report(step_failure(s, files[i].path().c_str(), exit_of(s))));
        first.reset();
        if (!o.keep_going) return i + 1;
    }
    return files.size();
}

} // namespace

int run_set(Options& o) {
    // Before any file is opened, so that none takes the descriptor's number.
    if (Failure f = check_pass_fd(o, false); !f.ok()) return report(f);
    Tally tally;
    const std::vector<const char*> names = operands_not_links(o.operands, tally);
    file_set::Found found = file_set::walk(
        names, {.recursive = o.recursive, .cross_file_systems = o.cross_file_systems});
    tell_walk(o.quiet, found, tally);
    PassFiles(o).leave_out(found.files, o.quiet, tally);
    std::span<const file_set::Entry> files = found.files;
    {
        // Without --keep-going a directory that could not be read, or a
        // first file that cannot be processed, ends the set before any
        // file starts.
        std::optional<in_place::File> first;
        if (tally.failed == 0 || o.keep_going)
            files = files.subspan(open_first(o, files, first, tally));
        if (tally.failed > 0 && !o.keep_going) {
            tally.not_begun += files.size();
            files = {};
        }
        // The key once, while the first file is open and locked; it is
        // closed (and unlocked) before the run takes it.
        if (!files.empty())
            if (Failure f = make_key(o, run_job().key); !f.ok()) {
                clear_run_job();
                return report(f);
            }
    }
    if (!files.empty()) {
        const file_set::Settings s{.operation = o.operation,
                                   .mode = o.mode,
                                   .key = &run_job().key,
                                   .jobs = o.jobs,
                                   .threads = o.threads,
                                   .keep_going = o.keep_going};
        Lines lines(o, files, tally);
        // A termination signal removes the partial temporary files of
        // every job; the runner finishes the files in their copy back and
        // then ends the run by the signal, once the summary is said.
        core::set_signal_restore(InterruptedLine::say);
        const file_set::Totals totals = file_set::run(files, s, lines);
        core::set_signal_restore(nullptr);
        if (totals.key_unlocked) warn_unlocked();
    }
    clear_run_job();
    char done[64];
    std::snprintf(done, sizeof done, "%zu %s %s", tally.done, files_word(tally.done),
                  o.operation == transform::Operation::Encrypt ? "encrypted" : "decrypted");
    say_summary(done, tally);
    return tally.status;
}

} // namespace cli
