// --in-place on one file: through the in-place steps, in the order and with
// the signal holds of the full-screen program, the failure told with the
// file, the reason and where a temporary file that stays stands. The file
// is open and locked from before the pass phrase is asked to its end, so
// that one replaced or changed meanwhile is not overwritten. More files,
// or -r, run as a set (set_run.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/failure.h"
#include "cli/operands.h"
#include "cli/pass_phrase.h"
#include "cli/progress.h"
#include "cli/runs.h"
#include "core/quote.h"
#include "core/signals.h"
#include "engine/in_place.h"

namespace cli {

namespace {

// A step that failed: which file and why, and what a temporary file that
// stays holds.
int report_step(const in_place::Status& s, const char* path) {
    return report(step_failure(s, path, exit_of(s)));
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// What the run shares: the options, the key, the progress line.
struct Run {
    Options& o;
    ProgressLine progress;
    // The lines said on standard error, and the progress line's label,
    // which the line shows until it is cleared.
    char note[kNoteSize] = "";
    char label[96] = "";
};

int one_file(Run& r, const char* path) {
    const bool encrypt = r.o.operation == transform::Operation::Encrypt;
    in_place::File file;
    file.set_decryption(!encrypt);
    if (in_place::Status s = file.open(path); !s.ok()) return report_step(s, path);
    struct stat st {};
    if (fstat(file.input_fd(), &st) != 0)
        return report({.status = kExitInput, .path = path, .error = errno});
    // The key after the file is opened and locked: a file that cannot be
    // processed is refused before the pass phrase is asked for.
    if (Failure f = make_key(r.o, run_job().key); !f.ok()) return report(f);
    if (!encrypt)
        if (Failure f = check_final_block(file.input_fd(), run_job().key, r.o.mode, path); !f.ok())
            return report(f);

    // A run that ends before the file is touched leaves no temporary file:
    // until then it holds part of the result (on decryption, plain text).
    core::set_signal_cleanup(in_place::File::remove_partial);
    const in_place::Status made = file.create_temp();
    if (file.temp_notice() != nullptr) say(file.temp_notice());
    if (!made.ok()) return report_step(made, path);
    const bool show = progress_wanted(r.o.progress, st);
    const std::string name = core::quoted(base_name(path));
    std::snprintf(r.label, sizeof r.label, "%.60s: %s", name.c_str(),
                  encrypt ? "encrypting" : "decrypting");
    r.progress.start(show, r.label, static_cast<std::uint64_t>(st.st_size));
    transform::Job& job = run_job();
    job.in = file.input_fd();
    job.out = file.temp_fd();
    job.mode = r.o.mode;
    job.operation = r.o.operation;
    job.progress = [&r](std::uint64_t n) { r.progress.update(n); };
    job.threads = r.o.threads;
    Failure f = run_engine(job, path, file.temp_path());
    job.progress = {};
    r.progress.clear();
    // A final block spoilt by another program's truncation or append is
    // that program's doing, not a wrong pass phrase.
    if (f.status == kExitDecrypt)
        if (const in_place::Status c = file.changed_while_read(); !c.ok())
            f = {.status = exit_of(c), .path = path, .error = c.error, .reason = c.reason};
    if (!f.ok()) {
        // The partial result goes with the failure, or is named.
        const in_place::Status left = file.discard_temp();
        in_place::kept_note(left, path, r.note, sizeof r.note);
        Failure g = f;
        if (r.note[0] != '\0' && g.more == nullptr) g.more = r.note;
        return report(g);
    }

    // Termination signals are held from here to the end: once the whole
    // result stands as TMP<n>.whole the run must not end until it is whole
    // in the file too. A signal that came meanwhile ends the run once the
    // file is done. A failure ends it with its status, the hold kept.
    core::hold_signals();
    if (in_place::Status s = file.ready_to_overwrite(); !s.ok()) return report_step(s, path);
    std::snprintf(r.label, sizeof r.label, "%.60s: writing back", name.c_str());
    struct stat result {};
    (void)fstat(file.temp_fd(), &result); // for the progress line only
    r.progress.start(show, r.label, static_cast<std::uint64_t>(result.st_size));
    const in_place::Status copied =
        file.copy_back([&r](std::uint64_t done, std::uint64_t) { r.progress.update(done); });
    r.progress.clear();
    if (!copied.ok()) return report_step(copied, path);
    if (in_place::Status s = file.finish(); !s.ok()) return report_step(s, path);
    if (!r.o.quiet) {
        std::snprintf(r.note, sizeof r.note, "%s: %s", core::quoted(path).c_str(),
                      encrypt ? "encrypted" : "decrypted");
        say(r.note);
    }
    core::release_signals();
    core::set_signal_cleanup(nullptr);
    return kExitDone;
}

} // namespace

int run_in_place(Options& o) {
    if (o.operands.size() > 1 || o.recursive) return run_set(o);
    // Before the file is opened, so that it cannot take the descriptor's number.
    if (Failure f = check_pass_fd(o, false); !f.ok()) return report(f);
    if (Failure f = link_operand(o.operands[0]); !f.ok()) return report(f);
    if (PassFiles(o).holds(o.operands[0]))
        return report({.status = kExitUsage, .path = o.operands[0], .reason = kPassFileLeft});
    Run r{.o = o, .progress = {}, .note = "", .label = ""};
    const int status = one_file(r, o.operands[0]);
    clear_run_job();
    return status;
}

} // namespace cli
