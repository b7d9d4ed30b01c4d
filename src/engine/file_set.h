// Many files through the in-place steps at once. A set is found by walk()
// (a directory stands for the plain files below it) and run by run(): up
// to `jobs` files side by side, each job on a thread of its own with its
// own in_place::File, temporary file and copy buffers, every guarantee of
// the in-place steps kept for each file. The cipher threads of all jobs
// together stay within `threads`, so that CBC encryption of many files
// (one thread a file) fills the cores and no more.
//
// The caller's thread is the only one that sees what happens: run() calls
// the Watcher there, never on a job's thread, so a screen can be drawn
// from it. It is also the only thread that takes termination signals: on
// one, every job whose temporary file is partial has it removed and stops,
// every job whose whole result is made finishes its file, no file starts,
// and the process then ends by the signal as a single file's run does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/in_place.h"
#include "engine/transform.h"

namespace file_set {

// A plain file of the set, by the name it was found under.
struct Entry {
    std::string path;
    std::uint64_t size = 0; // at the walk, for the set's progress
    bool plain = false;     // a plain file at the walk (a name given may be anything)
};

// A name below a directory passed over, and why: "a symbolic link",
// "a FIFO", "a device", "a socket", "on another file system"; and, rarer,
// "not a plain file" (a kind of file this list does not know) and "a
// directory that holds itself" (one mounted again below itself).
struct Skip {
    std::string path;
    const char* reason = nullptr;
};

// A directory that could not be opened or read, or a name below one that
// could not be looked at: a failure of the set. ESTALE: the name led to
// another directory when it was opened than when it was looked at.
struct WalkError {
    std::string path;
    int error = 0;
};

struct Found {
    std::vector<Entry> files;
    std::vector<Skip> skipped;
    std::vector<WalkError> errors;
};

struct WalkOptions {
    // A directory stands for every plain file below it; without, every
    // name is an entry as it stands (the in-place steps judge it).
    bool recursive = false;
    bool cross_file_systems = false; // enter directories on other file systems
};

// The set of `names`, in their order, each directory's files after it in
// the byte order of their names. Symbolic links below a directory are
// never followed (to a directory or a file); nothing below is opened but
// directories, each without following a link and checked to be the
// directory it was seen as. Without recursive the names given are taken as
// they stand (a link is an entry, which the in-place steps refuse); with
// it a name that is a link is skipped as one below would be ("name/"
// names the directory a link leads to). A deep
// tree is walked without deep recursion, with at most 32 directories open.
Found walk(std::span<const char* const> names, const WalkOptions& o);

struct Settings {
    transform::Operation operation = transform::Operation::Encrypt;
    transform::Mode mode = transform::Mode::Cbc;
    // The key, held by the caller (in locked memory) for the whole run;
    // each job copies it into locked pages of its own. Without one, no
    // file begins.
    const transform::Key* key = nullptr;
    unsigned jobs = 0;       // files at once; 0: one per core the process may run on
    unsigned threads = 0;    // cipher threads across all jobs; 0: one per core
    bool keep_going = false; // without, no file starts after the first failure
    transform::Des des = transform::Des::Fastest;
};

// Jobs never outnumber this, whatever Settings::jobs asks.
inline constexpr unsigned kMaxJobs = 64;

enum class Verdict : std::uint8_t {
    Done,
    Failed,
    Skipped,  // the same file (device and inode) as one before it in the set
    NotBegun, // the set stopped first (a failure without keep_going)
};

// How one file of the set ended.
struct FileEnd {
    std::size_t index = 0; // in the entries given to run()
    Verdict verdict = Verdict::Done;
    // Failed: the step that failed, or (step.ok()) the transform's outcome;
    // a decryption whose final block does not open under the key fails as
    // transform::Result::BadFinalBlock before anything is written.
    in_place::Status step;
    transform::Outcome transform;
    std::size_t same_as = 0; // Skipped: the index of the file under its first name
    // in_place::kept_note for the file ("quillok: ..."), empty when nothing
    // is kept; and the temporary directory's notice, when there is one.
    std::string note;
    std::string temp_notice;
    // The temporary file the transform wrote, where the transform failed:
    // a failed write names it.
    std::string temp_path;
    // The texts that step.path and step.kept point at (the temporary
    // file's names die with the job's File), shared by every copy of this
    // FileEnd so that the pointers stay good as long as one lives.
    std::shared_ptr<const std::string> held_path, held_kept;
};

// What the set has come to so far.
struct Progress {
    std::size_t files_done = 0; // ended, whatever the verdict
    std::size_t files = 0;
    // Of the files' sizes (as the walk found them): half of each file's
    // size as the transform reads it, half as the copy back writes it, and
    // the whole size once it ends, whatever its verdict. Never falls, and
    // ends at `bytes`.
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes = 0;
};

// Called on run()'s thread only, one call at a time.
class Watcher {
  public:
    virtual ~Watcher() = default;
    // A job takes the file.
    virtual void started(std::size_t index) { (void)index; }
    // The file ended (every entry ends once, NotBegun ones too, in order
    // of their ending).
    virtual void ended(const FileEnd& end) { (void)end; }
    // The set moved on: after each start and end, and a few times a
    // second while files run.
    virtual void moved(const Progress& p) { (void)p; }
};

struct Totals {
    std::size_t done = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t not_begun = 0;
};

// Runs the set. Returns once every job has ended. Each job takes the next
// file: opens and locks it; skips it when it is a file (device and inode)
// taken before; when decrypting, refuses it when its final block does not
// open; then the temporary file, the transform and the steps of the copy
// back, as for a single file. The signal cleanup hook is
// in_place::File::remove_partial for the run (none after it), and the
// termination signals are deferred meanwhile (core::defer_termination):
// on one, the partial temporary files go at once, the transforms stop
// between chunks (those files end Failed, transform::Result::Stopped), the
// files whose whole result is made (their .whole file) are finished, no
// file starts, and then the
// process ends by the signal (its restore hook runs) without returning and
// without telling the Watcher of the files not begun. Not to be called
// inside a hold of the signals (core::hold_signals), which would keep a
// signal from reaching the run until it is over.
Totals run(std::span<const Entry> files, const Settings& s, Watcher& watcher);

// The jobs that run() takes for `s` and `files` files: Settings::jobs, or
// the cores the process may run on; never more than the files, the thread
// budget (Settings::threads, or the cores) nor kMaxJobs; at least 1.
unsigned jobs_for(const Settings& s, std::size_t files);

// The cipher threads of job `k` of `jobs`: the budget (Settings::threads,
// or the cores) shared out evenly, the first jobs taking one more each
// where it does not divide; at least 1. A single job takes the whole
// budget, as a single file's run does. (CBC encryption takes one anyway.)
unsigned threads_for(const Settings& s, unsigned jobs, unsigned k);

} // namespace file_set
