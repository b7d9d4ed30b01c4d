// -t: whether the pass phrase fits each file, judged by the file's final
// block as a decryption judges it before it writes anything. Files are
// only read; every one is checked, whatever the others gave. With -r a
// directory stands for the plain files below it, checked one after
// another: each takes the reads of its last blocks only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/failure.h"
#include "cli/operands.h"
#include "cli/pass_phrase.h"
#include "cli/runs.h"
#include "cli/set_report.h"
#include "cli/std_streams.h"
#include "core/path.h"
#include "core/quote.h"
#include "engine/file_set.h"

namespace cli {

namespace {

constexpr char kStdin[] = "standard input";
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kTail = 2 * transform::kBlockSize;

char Note[8 * kPathSize + 64]; // two paths quoted

// What the operands of one run share: the key (made once, after the first
// file is open, in the run's job on locked pages, cleared when the run
// ends), and the read buffer for input without an end to read from.
struct Check {
    explicit Check(Options& options) : o(options), buffer(kReadSize) {}
    ~Check() { clear_run_job(); }
    Options& o;
    const transform::Key* key = nullptr; // the job's, once made
    bool key_failed = false;
    std::vector<unsigned char> buffer;
    // The files checked, by device and inode, and the names they came by:
    // a file named twice is checked once.
    struct Seen {
        dev_t dev;
        ino_t ino;
        std::string name; // a walk's name lives only as long as its check
    };
    std::vector<Seen> seen;
};

// check_one's word for a file checked under another name before.
constexpr int kSkippedHere = -1;

// An operand open for reading: standard input as it stands, a file by its
// name. A FIFO is opened without waiting for a writer, then read as a pipe.
// With -r the files are the walk's, each opened from the directory the
// walk saw without following a link and held to the file it saw there:
// one that has become a link or another file since is refused, and one
// the walk found a plain file must still be one (a FIFO put in its place
// could hold the check for as long as its writer likes).
struct Source {
    ~Source() {
        if (fd > STDIN_FILENO) close(fd);
    }
    Failure open(const char* operand, const file_set::Entry* walked) {
        const bool std_in = walked == nullptr && std::strcmp(operand, "-") == 0;
        name = std_in ? kStdin : operand;
        if (std_in && std_stream_was_closed(STDIN_FILENO))
            return {.status = kExitInput, .path = name, .reason = "is closed"};
        const bool was_plain = walked != nullptr && walked->plain;
        if (walked != nullptr) {
            int error = 0;
            const char* reason = nullptr;
            fd = file_set::open_entry_read(*walked, error, reason);
            if (fd < 0)
                return {.status = kExitInput, .path = name, .error = error, .reason = reason};
        } else {
            fd = std_in ? STDIN_FILENO
                        : ::open(operand, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0 || fstat(fd, &st) != 0)
            return {.status = kExitInput, .path = name, .error = errno};
        if (S_ISDIR(st.st_mode))
            return {.status = kExitInput, .path = name, .reason = "is a directory"};
        if (std_in) return {};
        if (was_plain && !S_ISREG(st.st_mode))
            return {.status = kExitInput,
                    .path = name,
                    .reason = "is no longer the plain file it was a moment ago"};
        // A device could be read without end, or change what it is by
        // being opened: only files and pipes are checked.
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
            return {.status = kExitInput, .path = name, .reason = "is not a file or a pipe"};
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            return {.status = kExitInput, .path = name, .error = errno};
        return {};
    }

    const char* name = kStdin;
    int fd = -1;
    struct stat st {};
};

// Input that cannot be read from its end (a pipe, a terminal) is read
// through, its last two blocks kept.
Failure check_stream(const Source& in, Check& c) {
    unsigned char tail[kTail];
    std::size_t have = 0;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t r = read(in.fd, c.buffer.data(), c.buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return {.status = kExitInput, .path = in.name, .error = errno};
        if (r == 0) break;
        const auto n = static_cast<std::size_t>(r);
        total += n;
        if (n >= kTail) {
            std::memcpy(tail, c.buffer.data() + n - kTail, kTail);
            have = kTail;
        } else {
            const std::size_t keep = std::min(have, kTail - n);
            std::memmove(tail, tail + have - keep, keep);
            std::memcpy(tail + keep, c.buffer.data(), n);
            have = keep + n;
        }
    }
    return judge_final_block(tail, have, total, *c.key, c.o.mode, in.name);
}

// One operand: its status, its line on standard error.
int check_one(Check& c, const char* operand, const file_set::Entry* walked) {
    Source in;
    if (Failure f = in.open(operand, walked); !f.ok()) return report(f);
    // The phrase's descriptor is never the data's too.
    if (c.o.source == PhraseSource::Fd && same_open_file(c.o.pass_fd, in.fd))
        return report({.status = kExitUsage,
                       .path = in.name,
                       .reason = "is the descriptor of --pass-fd too"});
    if (S_ISREG(in.st.st_mode)) {
        for (const Check::Seen& s : c.seen)
            if (s.dev == in.st.st_dev && s.ino == in.st.st_ino) {
                if (!c.o.quiet) {
                    std::snprintf(Note, sizeof Note, "%s: skipped: the same file as %s",
                                  core::quoted(in.name).c_str(),
                                  core::quoted(s.name.c_str()).c_str());
                    say(Note);
                }
                return kSkippedHere;
            }
        c.seen.push_back({in.st.st_dev, in.st.st_ino, in.name});
    }
    if (c.key == nullptr) {
        transform::Key& key = run_job().key;
        if (Failure f = make_key(c.o, key, in.fd); !f.ok()) {
            c.key_failed = true;
            return report(f);
        }
        c.key = &key;
    }
    const Failure f = S_ISREG(in.st.st_mode) ? check_final_block(in.fd, *c.key, c.o.mode, in.name)
                                             : check_stream(in, c);
    if (!f.ok()) return report(f);
    if (c.o.quiet) return kExitDone;
    std::snprintf(Note, sizeof Note, "%s: the pass phrase fits",
                  in.name == kStdin ? kStdin : core::quoted(in.name).c_str());
    say(Note);
    return kExitDone;
}

} // namespace

int check_pass_phrase(Options& o) {
    // Before any operand is opened, so that none takes the descriptor's number.
    if (Failure f = check_pass_fd(o, false); !f.ok()) return report(f);
    Check c(o);
    Tally tally;
    static const char* const kStdinOperand[] = {"-"};
    std::vector<const char*> operands =
        o.operands.empty() ? std::vector<const char*>(kStdinOperand, kStdinOperand + 1)
                           : operands_not_links(o.operands, tally);
    file_set::Found found;
    if (o.recursive) {
        found = file_set::walk(operands,
                               {.recursive = true, .cross_file_systems = o.cross_file_systems});
        tell_walk(o.quiet, found, tally);
        operands.clear();
    }
    const std::size_t count = o.recursive ? found.files.size() : operands.size();
    for (std::size_t i = 0; i < count; ++i) {
        const file_set::Entry* walked = o.recursive ? &found.files[i] : nullptr;
        const std::string path = walked != nullptr ? walked->path() : std::string();
        const int status = check_one(c, walked != nullptr ? path.c_str() : operands[i], walked);
        if (c.key_failed) return status; // no key, nothing more to check
        if (status == kSkippedHere)
            ++tally.skipped;
        else if (status == kExitDone)
            ++tally.done;
        else
            tally.fail(status);
    }
    if (o.operands.size() > 1 || o.recursive) {
        char done[64];
        std::snprintf(done, sizeof done, "the pass phrase fits %zu %s", tally.done,
                      files_word(tally.done));
        say_summary(done, tally);
    }
    return tally.status;
}

} // namespace cli
