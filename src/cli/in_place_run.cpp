// --in-place on one file: through the engine's in-place run (pipeline),
// with the signal holds of the full-screen program, the failure told with the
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
#include "engine/pipeline.h"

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

// One file's run: what its plan's steps share with the run and with what
// is told at its end.
struct FileRun {
    Run& r;
    const char* path;
    bool encrypt;
    bool show;          // whether the progress line is drawn
    std::uint64_t size; // the file's length when it was opened
    std::string name;   // its base name, quoted, for the progress line
    transform::Job& job;
    Failure refused; // the key's, where it could not be made
    bool writing_back = false;
};

// The plan of the in-place run of the file: its key, its progress lines and
// the signal holds around it.
pipeline::Plan plan_of(FileRun& f) {
    Run& r = f.r;
    pipeline::Plan plan;
    plan.operation = r.o.operation;
    plan.mode = r.o.mode;
    plan.key = &f.job.key;
    // The key after the file is opened and locked: a file that cannot be
    // processed is refused before the pass phrase is asked for.
    plan.hooks.key = [&f] {
        f.refused = make_key(f.r.o, f.job.key);
        return f.refused.ok();
    };
    // A run that ends before the file is touched leaves no temporary file:
    // until then it holds part of the result (on decryption, plain text).
    plan.hooks.before_temp = [] {
        core::set_signal_cleanup(in_place::File::remove_partial);
        return false;
    };
    plan.hooks.temp_tried = [&f](const in_place::File& file, const in_place::Status& made) {
        if (file.temp_notice() != nullptr) say(file.temp_notice());
        if (!made.ok()) return;
        std::snprintf(f.r.label, sizeof f.r.label, "%.60s: %s", f.name.c_str(),
                      f.encrypt ? "encrypting" : "decrypting");
        f.r.progress.start(f.show, f.r.label, f.size);
    };
    plan.step = [&f](int in, int out) {
        transform::Job& job = f.job;
        job.in = in;
        job.out = out;
        job.mode = f.r.o.mode;
        job.operation = f.r.o.operation;
        job.progress = [&f](std::uint64_t n) { f.r.progress.update(n); };
        job.threads = f.r.o.threads;
        const transform::Outcome o = transform::run(job);
        job.progress = {};
        f.r.progress.clear();
        return o;
    };
    // Termination signals are held from here to the end: once the whole
    // result stands as TMP<n>.whole the run must not end until it is whole
    // in the file too. A signal that came meanwhile ends the run once the
    // file is done. A failure ends it with its status, the hold kept.
    plan.hooks.overwriting = [] { core::hold_signals(); };
    plan.hooks.copy_progress = [&f](std::uint64_t done, std::uint64_t total) {
        if (!f.writing_back) {
            f.writing_back = true;
            std::snprintf(f.r.label, sizeof f.r.label, "%.60s: writing back", f.name.c_str());
            f.r.progress.start(f.show, f.r.label, total);
        }
        f.r.progress.update(done);
    };
    return plan;
}

// The run's end as its exit status, a failure told with its file and what
// a temporary file that stays holds; a success said unless -q.
int told(FileRun& f, const pipeline::Ending& e) {
    Run& r = f.r;
    const char* const path = f.path;
    switch (e.stage) {
    case pipeline::Stage::Done:
        break;
    case pipeline::Stage::Declined:
        return report(f.refused);
    case pipeline::Stage::Check:
        if (!e.step.ok()) return report_step(e.step, path);
        return report(engine_failure(e.transform, path, path));
    case pipeline::Stage::Transform: {
        Failure failure = engine_failure(e.transform, path, e.temp_path.c_str());
        // What is left of the partial result, where it could not go.
        in_place::kept_note(e.step, path, r.note, sizeof r.note);
        if (r.note[0] != '\0' && failure.more == nullptr) failure.more = r.note;
        return report(failure);
    }
    case pipeline::Stage::Stopped:
    case pipeline::Stage::Temp:
    case pipeline::Stage::Ready:
    case pipeline::Stage::CopyBack:
    case pipeline::Stage::Finish:
        return report_step(e.step, path);
    }
    if (!r.o.quiet) {
        std::snprintf(r.note, sizeof r.note, "%s: %s", core::quoted(path).c_str(),
                      f.encrypt ? "encrypted" : "decrypted");
        say(r.note);
    }
    core::release_signals();
    core::set_signal_cleanup(nullptr);
    return kExitDone;
}

int one_file(Run& r, const char* path) {
    const bool encrypt = r.o.operation == transform::Operation::Encrypt;
    in_place::File file;
    file.set_decryption(!encrypt);
    if (in_place::Status s = file.open(path); !s.ok()) return report_step(s, path);
    struct stat st {};
    if (fstat(file.input_fd(), &st) != 0)
        return report({.status = kExitInput, .path = path, .error = errno});
    FileRun f{.r = r,
              .path = path,
              .encrypt = encrypt,
              .show = progress_wanted(r.o.progress, st),
              .size = static_cast<std::uint64_t>(st.st_size),
              .name = core::quoted(base_name(path)),
              .job = run_job(),
              .refused = {}};
    const pipeline::Plan plan = plan_of(f);
    const pipeline::Ending e = pipeline::run(file, plan);
    r.progress.clear();
    return told(f, e);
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
