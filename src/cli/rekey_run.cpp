// --rekey: each file, encrypted under one key, re-encrypted under another
// in one pass and in place, through the engine's in-place run (pipeline)
// as -i is: the file opened and locked as the walk found it, the keys made
// once while the first file is held, the old key's final block judged
// before anything is made, so a wrong pass phrase refuses the file with
// nothing written. The run's step is the joined pass: the file is
// deciphered on a thread of its own into a pipe, and the main thread
// enciphers what comes out of the pipe into the temporary file: the plain
// text is only ever in this process's memory and the kernel's pipe, never
// on a disk. Files are done one after another, each told as -i tells it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
#include "engine/pipeline.h"

namespace cli {

namespace {

using transform::Operation;

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The two transforms joined by a pipe: the old key's decryption of `in`
// on a thread whose termination signals are blocked (they are the main
// thread's to take, and a SIGPIPE there is the EPIPE of its write), and
// the new key's encryption into `out` here. Once the encryption ends,
// however it ends, the pipe's reading end is closed, so that a decryption
// still writing ends too. The decryption's outcome comes first: its
// failure leaves a result of part of the file only.
struct Joined {
    transform::Outcome decrypt, encrypt;
    int error = 0; // the pipe or the thread could not be had
};

Joined run_joined(int in, int out, const Options& o, const transform::Progress& progress) {
    Joined j;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        j.error = errno;
        return j;
    }
    transform::Job& old_job = run_job();
    old_job.in = in;
    old_job.out = pipe_fds[1];
    old_job.mode = o.mode;
    old_job.operation = Operation::Decrypt;
    old_job.threads = o.threads;
    old_job.progress = {};
    transform::Job& new_job = new_key_job();
    new_job.in = pipe_fds[0];
    new_job.out = out;
    new_job.mode = o.new_key.mode_given ? o.new_key.mode : o.mode;
    new_job.operation = Operation::Encrypt;
    new_job.threads = o.threads;
    new_job.progress = progress;
    std::thread decryptor;
    try {
        const core::TerminationSignalsBlocked blocked;
        decryptor = std::thread([&j, &old_job, write_end = pipe_fds[1]] {
            j.decrypt = transform::run(old_job);
            close(write_end);
        });
    } catch (const std::system_error& e) {
        j.error = e.code().value() != 0 ? e.code().value() : EAGAIN;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return j;
    }
    j.encrypt = transform::run(new_job);
    close(pipe_fds[0]);
    decryptor.join();
    new_job.progress = {};
    return j;
}

// What the run shares from file to file.
struct Rekey {
    Rekey(Options& options, Tally& t) : o(options), tally(t) {}
    Options& o;
    Tally& tally;
    ProgressLine progress;
    in_place::CopyBuffers buffers;
    bool set = false; // more than one file, or -r: the summary, also before a signal
    bool keys_made = false;
    bool keys_failed = false;
    // The files done so far, by device and inode, and the names they came
    // by: a file named twice is rekeyed once.
    struct Seen {
        dev_t dev;
        ino_t ino;
        std::string name;
    };
    std::vector<Seen> seen;
    char note[16 * kPathSize + 256] = ""; // paths quoted, and a command with them
    char label[96] = "";
};

// Both keys, once, while the first file is open and locked: a set whose
// files cannot be processed is refused before a phrase is asked for.
Failure make_keys(Rekey& r) {
    if (Failure f = make_key(r.o, run_job().key); !f.ok()) return f;
    if (Failure f = make_new_key(r.o, new_key_job().key); !f.ok()) return f;
    const transform::Mode new_mode = r.o.new_key.mode_given ? r.o.new_key.mode : r.o.mode;
    if (run_job().key == new_key_job().key && new_mode == r.o.mode)
        return {.status = kExitUsage,
                .reason = "the new key and mode are the old ones: nothing would change; "
                          "nothing was done"};
    return {};
}

int report_step(const in_place::Status& s, const char* path) {
    return report(step_failure(s, path, exit_of(s)));
}

// The joined pass's outcome as one, for the in-place run: the first
// failure as the failure is told (a decryption's read or final block
// first, then the encryption's, then a write into the pipe alone), so
// that a final block spoilt meanwhile is judged as the run judges it.
transform::Outcome outcome_of(const Joined& j) {
    if (j.error != 0) return {transform::Result::WriteError, j.error};
    if (j.decrypt.result != transform::Result::Done &&
        j.decrypt.result != transform::Result::WriteError)
        return j.decrypt;
    if (j.encrypt.result != transform::Result::Done) return j.encrypt;
    return j.decrypt;
}

// The joined pass's failure, told as the failed half tells it.
Failure joined_failure(const Joined& j, const char* path, const char* temp_path) {
    if (j.error != 0) return {.status = kExitOutput, .path = path, .error = j.error};
    if (j.decrypt.result != transform::Result::Done &&
        j.decrypt.result != transform::Result::WriteError)
        return engine_failure(j.decrypt, path, temp_path);
    if (j.encrypt.result != transform::Result::Done)
        return engine_failure(j.encrypt, path, temp_path);
    // The pipe, with no failure beyond it.
    return {.status = kExitOutput, .path = path, .error = j.decrypt.error};
}

// One file, opened as the walk found it. kExitDone when rekeyed, -1 when
// skipped (a second name), else the status of its failure, told.
constexpr int kSkipped = -1;

int one_file(Rekey& r, const file_set::Entry& entry) {
    const std::string shown = entry.path();
    const char* path = shown.c_str();
    in_place::File file;
    file.use_buffers(r.buffers);
    if (in_place::Status s = file_set::open_entry(file, entry); !s.ok())
        return report_step(s, path);
    struct stat st {};
    if (fstat(file.input_fd(), &st) != 0)
        return report({.status = kExitInput, .path = path, .error = errno});
    for (const Rekey::Seen& s : r.seen)
        if (s.dev == st.st_dev && s.ino == st.st_ino) {
            if (!r.o.quiet) {
                std::snprintf(r.note, sizeof r.note, "%s: skipped: the same file as %s",
                              core::quoted(path).c_str(), core::quoted(s.name.c_str()).c_str());
                say(r.note);
            }
            return kSkipped;
        }
    r.seen.push_back({st.st_dev, st.st_ino, shown});
    const bool show = progress_wanted(r.o.progress, st);
    const std::string name = core::quoted(base_name(path));
    Failure refused; // the keys', where they could not be made
    Joined joined;

    pipeline::Plan plan;
    // The result is an encryption; the input is judged under the old key
    // and mode before anything is made, so a wrong old phrase refuses the
    // file with nothing written.
    plan.operation = Operation::Encrypt;
    plan.mode = r.o.mode;
    plan.key = &run_job().key;
    plan.input_encrypted = true;
    plan.hooks.key = [&] {
        if (r.keys_made) return true;
        refused = make_keys(r);
        if (!refused.ok()) {
            r.keys_failed = true;
            return false;
        }
        r.keys_made = true;
        // The terminal's prompt had the signals' restore hook meanwhile.
        if (r.set) core::set_signal_restore(InterruptedLine::say);
        return true;
    };
    // A run that ends before the file is touched leaves no temporary file:
    // until then it holds part of the result.
    plan.hooks.before_temp = [] {
        core::set_signal_cleanup(in_place::File::remove_partial);
        return false;
    };
    plan.hooks.temp_tried = [&](const in_place::File& f, const in_place::Status& made) {
        if (f.temp_notice() != nullptr) say(f.temp_notice());
        if (!made.ok()) return;
        std::snprintf(r.label, sizeof r.label, "%.60s: rekeying", name.c_str());
        r.progress.start(show, r.label, static_cast<std::uint64_t>(st.st_size));
    };
    plan.step = [&](int in, int out) {
        joined = run_joined(in, out, r.o, [&r](std::uint64_t n) { r.progress.update(n); });
        r.progress.clear();
        return outcome_of(joined);
    };
    // Held from here to the end, as for -i: once the whole result stands
    // as TMP<n>.whole the run must not end until it is whole in the file.
    plan.hooks.overwriting = [] { core::hold_signals(); };
    bool writing_back = false;
    plan.hooks.copy_progress = [&](std::uint64_t done, std::uint64_t total) {
        if (!writing_back) {
            writing_back = true;
            std::snprintf(r.label, sizeof r.label, "%.60s: writing back", name.c_str());
            r.progress.start(show, r.label, total);
        }
        r.progress.update(done);
    };

    const pipeline::Ending e = pipeline::run(file, plan);
    r.progress.clear();
    int status = kExitDone;
    switch (e.stage) {
    case pipeline::Stage::Done:
        break;
    case pipeline::Stage::Declined:
        status = report(refused);
        break;
    case pipeline::Stage::Check: {
        if (!e.step.ok()) {
            status = report_step(e.step, path);
            break;
        }
        // A file's length alone may tell that it is no encrypted file.
        const auto len = static_cast<std::uint64_t>(st.st_size);
        status = report(S_ISREG(st.st_mode) && (len == 0 || len % transform::kBlockSize != 0)
                            ? bad_length(len, path)
                            : engine_failure(e.transform, path, path));
        break;
    }
    case pipeline::Stage::Transform: {
        Failure f = joined_failure(joined, path, e.temp_path.c_str());
        // What is left of the partial result, where it could not go.
        in_place::kept_note(e.step, path, r.note, sizeof r.note);
        if (r.note[0] != '\0' && f.more == nullptr) f.more = r.note;
        status = report(f);
        break;
    }
    case pipeline::Stage::Stopped:
    case pipeline::Stage::Temp:
    case pipeline::Stage::Ready:
    case pipeline::Stage::CopyBack:
    case pipeline::Stage::Finish:
        status = report_step(e.step, path);
        break;
    }
    if (status == kExitDone) {
        ++r.tally.done;
        if (!r.o.quiet) {
            std::snprintf(r.note, sizeof r.note, "%s: rekeyed", core::quoted(path).c_str());
            say(r.note);
        }
    }
    // A failure is counted by the caller; the summary a signal would say
    // must count this file as it ended.
    core::set_signal_cleanup(nullptr);
    return status;
}

} // namespace

int run_rekey(Options& o) {
    // Before any file is opened, so that none takes a descriptor's number.
    if (Failure f = check_pass_fd(o, false); !f.ok()) return report(f);
    const bool set = o.operands.size() > 1 || o.recursive;
    // A single FILE that holds a phrase is refused, as -i refuses it.
    if (!set && PassFiles(o).holds(o.operands[0]) && link_operand(o.operands[0]).ok())
        return report({.status = kExitUsage, .path = o.operands[0], .reason = kPassFileLeft});
    Tally tally;
    const std::vector<const char*> names = operands_not_links(o.operands, tally);
    file_set::Found found = file_set::walk(
        names, {.recursive = o.recursive, .cross_file_systems = o.cross_file_systems});
    tell_walk(o.quiet, found, tally);
    PassFiles(o).leave_out(found.files, o.quiet, tally);
    Rekey r(o, tally);
    r.set = set;
    InterruptedLine interrupted;
    std::size_t ended = 0;
    if (set) {
        interrupted.update(o, found.files.size(), tally, 0);
        core::set_signal_restore(InterruptedLine::say);
    }
    bool stop = tally.failed > 0 && !o.keep_going;
    for (const file_set::Entry& e : found.files) {
        if (stop) break;
        const int status = one_file(r, e);
        ++ended;
        if (status == kSkipped)
            ++tally.skipped;
        else if (status != kExitDone)
            tally.fail(status);
        if (set) interrupted.update(o, found.files.size(), tally, ended);
        // A signal held through a copy back ends the run here, the file
        // whole and counted.
        if (core::signals_held()) core::release_signals();
        if (r.keys_failed) {
            clear_run_job();
            clear_new_key_job();
            core::set_signal_restore(nullptr);
            return status;
        }
        stop = status != kExitDone && status != kSkipped && !o.keep_going;
    }
    tally.not_begun += found.files.size() - ended;
    clear_run_job();
    clear_new_key_job();
    core::set_signal_restore(nullptr);
    if (!set) return tally.status;
    char done[64];
    std::snprintf(done, sizeof done, "%zu %s rekeyed", tally.done, files_word(tally.done));
    say_summary(done, tally);
    return tally.status;
}

} // namespace cli
