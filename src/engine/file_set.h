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

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/in_place.h"
#include "engine/transform.h"

namespace file_set {

class Tree;

// A plain file of the set, as the walk found it: its name within the
// directory the walk entered (held by `tree`), or, where there is none, the
// name as it was given; and the file the walk saw under it, which the run
// holds the open to.
struct Entry {
    std::string name;       // within `dir` of `tree`, or as given where tree is null
    std::uint64_t size = 0; // at the walk, for the set's progress
    bool plain = false;     // a plain file at the walk (a name given may be anything)
    std::shared_ptr<Tree> tree = nullptr;
    std::size_t dir = 0; // in `tree`
    bool seen = false;   // dev and ino are the walk's look at the name
    dev_t dev = 0;
    ino_t ino = 0;

    // The name to show: the directories from the operand down, then the
    // name. Made when asked, so that a deep tree's entries cost their own
    // names only.
    std::string path() const;
};

// The directories a walk entered, each by its name within the one above it
// (an operand by the name it was given) and the device and inode seen
// there. A directory is opened again from the nearest one above it that is
// held open, component by component, each without following a link and
// checked to be the directory the walk saw: a directory swapped for a link
// or another directory after the walk is never entered. Safe from several
// threads at once; holds at most kOpenDirectories open.
class Tree {
  public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kOpenDirectories = 32;

    Tree() = default;
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // A directory seen as dev and ino under `name` in `parent` (kNone:
    // an operand); its index.
    std::size_t add(std::size_t parent, std::string name, dev_t dev, ino_t ino);

    // The directory's path to show, and a name within it.
    std::string path(std::size_t dir) const;
    std::string path(std::size_t dir, const std::string& name) const;

    // A descriptor of the directory of the caller's own (O_RDONLY,
    // close-on-exec), or -1 with errno: ESTALE where another directory
    // stands under one of its names now, ELOOP or ENOTDIR where a link or
    // something else does.
    int open(std::size_t dir);

  private:
    struct Node {
        std::size_t parent;
        std::string name;
        dev_t dev;
        ino_t ino;
        int fd = -1; // held open, or -1
        std::uint64_t used = 0;
    };
    int hold(std::size_t dir, int fd);

    std::mutex mutex_;
    std::vector<Node> nodes_;
    std::vector<std::size_t> open_; // the nodes whose fd is held
    std::uint64_t clock_ = 0;
};

// A name below a directory passed over, and why: "a symbolic link",
// "a FIFO", "a device", "a socket", "on another file system", and
// kTempSkip for the temporary files of a run (another run's at work, or
// one left by a run that was stopped); and, rarer,
// "not a plain file" (a kind of file this list does not know) and "a
// directory that holds itself" (one mounted again below itself).
inline constexpr const char* kTempSkip = "a temporary file of a run, in use or left over";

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
    bool stopped = false; // WalkOptions::progress asked the walk to stop
};

struct WalkOptions {
    // A directory stands for every plain file below it; without, every
    // name is an entry as it stands (the in-place steps judge it).
    bool recursive = false;
    bool cross_file_systems = false; // enter directories on other file systems
    // Told the count of files found so far, on the walk's (the caller's)
    // thread, every kProgressEvery names looked at below a directory: a
    // large tree takes a while, and the caller may show it and read its
    // keys meanwhile. Returning false stops the walk there (Found::stopped).
    std::function<bool(std::size_t files)> progress = nullptr;
};

inline constexpr std::size_t kProgressEvery = 256;

// The set of `names`, in their order, each directory's files after it in
// the byte order of their names. Symbolic links below a directory are
// never followed (to a directory or a file); nothing below is opened but
// directories, each without following a link and checked to be the
// directory it was seen as. Without recursive the names given are taken as
// they stand (a link is an entry, which the in-place steps refuse); with
// it a name that is a link is skipped as one below would be ("name/"
// names the directory a link leads to). A plain file on another file
// system than its operand is passed over as such a directory is. The
// program's own temporary names (in_place::temp_name_kind) are passed over
// wherever they stand, a name given included. A deep tree is walked
// without deep recursion, with at most Tree::kOpenDirectories directories
// open, its memory growing with its depth and its files, never with the
// square of its depth.
Found walk(std::span<const char* const> names, const WalkOptions& o);

// Opens the entry's file into `file` as the walk found it: from its
// directory's descriptor (Tree::open), without following a link, held to
// the device and inode the walk saw ("changed since the walk" otherwise,
// nothing made). An entry without a tree is opened by its name as given.
in_place::Status open_entry(in_place::File& file, const Entry& e);

// The same for reading only (the -t check of a set): the descriptor, or
// -1 with `why` set: errno in `error`, else the program's reason.
int open_entry_read(const Entry& e, int& error, const char*& reason);

struct Settings {
    transform::Operation operation = transform::Operation::Encrypt;
    transform::Mode mode = transform::Mode::Cbc;
    // The key, held by the caller (in locked memory) for the whole run;
    // each job copies it into locked pages of its own (a SecretJob).
    // Without one, no file begins.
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
    // The system refused to lock a job's copy of the key in memory
    // (RLIMIT_MEMLOCK): it may reach the swap. The caller says so.
    bool key_unlocked = false;
};

// Runs the set. Returns once every job has ended. Each job takes the next
// file: skips it when it is a file (device and inode, as the walk saw it)
// taken before; opens and locks it as the walk found it (open_entry); then
// runs it through the engine's in-place run (pipeline::run) as a single
// file runs: a decryption whose final block does not open is refused
// before anything is made. The signal cleanup hook is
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
