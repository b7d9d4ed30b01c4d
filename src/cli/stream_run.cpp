// INPUT to OUTPUT: everything that can be refused is refused before the
// pass phrase is asked for, a wrong pass phrase before a byte is written,
// and OUTPUT changes only when the whole result is there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/failure.h"
#include "cli/operands.h"
#include "cli/output.h"
#include "cli/pass_phrase.h"
#include "cli/progress.h"
#include "cli/runs.h"
#include "cli/std_streams.h"
#include "core/signals.h"

namespace cli {

namespace {

constexpr char kStdin[] = "standard input";

const char* operand(const Options& o, std::size_t i) {
    if (i >= o.operands.size() || std::strcmp(o.operands[i], "-") == 0) return nullptr;
    return o.operands[i];
}

// The input, open for reading, with what fstat says of it.
struct Input {
    ~Input() {
        if (fd > STDIN_FILENO) close(fd);
    }
    Failure open(const char* path) {
        name = path != nullptr ? path : kStdin;
        if (path == nullptr && std_stream_was_closed(STDIN_FILENO))
            return {.status = kExitInput, .path = name, .reason = "is closed"};
        fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY) : STDIN_FILENO;
        if (fd < 0 || fstat(fd, &st) != 0)
            return {.status = kExitInput, .path = name, .error = errno};
        if (S_ISDIR(st.st_mode))
            return {.status = kExitInput, .path = name, .reason = "is a directory"};
        return {};
    }
    // The bytes from the position to the end, where the input is a file.
    std::uint64_t length() const {
        const off_t pos = S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : -1;
        return pos >= 0 && st.st_size > pos ? static_cast<std::uint64_t>(st.st_size - pos) : 0;
    }

    const char* name = kStdin;
    int fd = -1;
    struct stat st {};
};

// Clears the run's job, its key included, on every way out.
struct JobCleared {
    ~JobCleared() { clear_run_job(); }
};

} // namespace

int run_stream(Options& o) {
    const bool encrypt = o.operation == transform::Operation::Encrypt;
    // Before INPUT is opened, so that it cannot take the descriptor's number.
    if (Failure f = check_pass_fd(o, operand(o, 1) == nullptr); !f.ok()) return report(f);
    Input in;
    if (Failure f = in.open(operand(o, 0)); !f.ok()) return report(f);
    // The phrase's descriptor is never INPUT's too (standard input, /dev/fd/N
    // or the same pipe or file under another number): what the phrase's
    // read takes would be missing from the data, and the reverse.
    if (o.source == PhraseSource::Fd && same_open_file(o.pass_fd, in.fd))
        return report({.status = kExitUsage,
                       .path = in.name,
                       .reason = "is the descriptor of --pass-fd too"});
    // OUTPUT that is the pass-phrase file would lose the phrase to the
    // result that needs it (the shell's > would follow a link to it too).
    if (operand(o, 1) != nullptr && PassFiles(o).holds(operand(o, 1), true))
        return report({.status = kExitUsage, .path = operand(o, 1), .reason = kPassFileLeft});
    Output out;
    if (Failure f = out.prepare(operand(o, 1), in.st, encrypt); !f.ok()) return report(f);
    if (o.source == PhraseSource::Fd && out.descriptor() == o.pass_fd)
        return report({.status = kExitUsage,
                       .path = out.name(),
                       .reason = "is the descriptor of --pass-fd too"});
    // The key, made once the input and output are known to be usable.
    const JobCleared cleared;
    transform::Job& job = run_job();
    if (Failure f = make_key(o, job.key, in.fd); !f.ok()) return report(f);
    if (!encrypt)
        if (Failure f = check_final_block(in.fd, job.key, o.mode, in.name); !f.ok())
            return report(f);

    // From here a termination signal removes the temporary file, and
    // OUTPUT stays as it was.
    core::set_signal_cleanup(Output::remove_temp);
    if (Failure f = out.open(); !f.ok()) return report(f);

    ProgressLine progress;
    progress.start(progress_wanted(o.progress, in.st), encrypt ? "encrypting" : "decrypting",
                   in.length());
    job.in = in.fd;
    job.out = out.fd();
    job.mode = o.mode;
    job.operation = o.operation;
    // Whether any of the result is out: a bad final block in the first
    // chunk leaves nothing written.
    std::uint64_t written = 0;
    job.progress = [&progress, &written](std::uint64_t n) {
        written = n;
        progress.update(n);
    };
    job.threads = o.threads;
    Failure f = run_engine(job, in.name, out.name());
    job.progress = {};
    progress.clear();
    if (f.ok() && out.overwrites()) {
        struct stat result {};
        (void)fstat(out.fd(), &result); // for the progress line only
        progress.start(progress_wanted(o.progress, in.st), "writing back",
                       static_cast<std::uint64_t>(result.st_size));
    }
    if (f.ok())
        f = out.commit([&progress](std::uint64_t done, std::uint64_t) { progress.update(done); });
    progress.clear();
    if (!f.ok() && f.status == kExitDecrypt && !out.replaces() && written > 0)
        f.more = "quillok: what was written before the final block is not the plain text";
    const int status = f.ok() ? kExitDone : report(f);
    core::set_signal_cleanup(nullptr);
    return status;
}

} // namespace cli
