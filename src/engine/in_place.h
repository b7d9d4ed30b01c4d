// The in-place processing of one file, as a short sequence of steps between
// the transform's result in a temporary file and that result in the file
// itself. Each step keeps a guarantee for the user's data, stated at it;
// each returns what happened, and the caller (the full-screen program or
// the command line) turns a failure into its own message. Nothing here
// shows a screen, reads a record or ends the program.
//
// The guarantees, in order: the file is read and locked, never changed,
// until the whole result is on a disk (never in memory alone) in the
// temporary file, that file bears the name TMP<n>.<file name>.whole, room
// for the result is reserved in the file and the file is as it was read;
// the file is then overwritten through the descriptor opened at the start,
// so it keeps its inode, owner, mode, links and attributes; the temporary
// file goes only once the file, read back, holds the result and nothing
// else has touched it. A plain TMP<n> is always partial. Before the first
// byte of the file is written, a record beside the .whole file (TMP<n>.rec)
// says whose result it is and proves its bytes, so that what a killed run
// leaves can be finished by `quillok --recover`.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/path.h"
#include "engine/in_place_record.h"

namespace in_place {

inline constexpr std::size_t kNameSize = 256; // a name within a directory, with its terminator
// Files of one process that may hold a temporary file at once: the jobs of
// a set of files, and the few single files beside them.
inline constexpr std::size_t kMaxFiles = 80;

// What a temporary file left for the user holds, and so what the user may
// do with it.
enum class Kept : std::uint8_t {
    Nothing,
    Partial,    // TMP<n>, part of the result: it could not be removed
    ReadResult, // TMP<n>, the transform of content the file no longer has
    Untouched,  // .whole, the whole result; the file is as it was
    OldContent, // .whole, the result of the old content; the name holds a newer file
    Overwrite,  // .whole, the whole result; the overwrite failed part way
    Changed,    // .whole, the whole result; another program wrote to the file meanwhile
    Deleted,    // .whole, the whole result; the file was deleted meanwhile
    Copy,       // .whole, the whole result, which the file holds too: it could not be removed
};

// What a step came to. The full-screen program turns each failure into its
// numbered fatal error, the command line into its exit status.
enum class Outcome : std::uint8_t {
    Done,
    Input,  // the file (or the temporary one to copy back from) cannot be opened or taken
    Output, // no temporary file, or the file cannot be written back
    Read,   // a read of the file or of the temporary file failed
    Write,  // a write failed or moved nothing, or a flush failed
};

// The outcome of a step.
struct Status {
    Outcome outcome = Outcome::Done;
    int error = 0;                // errno of the system call that failed, or 0
    const char* reason = nullptr; // the program's own reason where error is 0
    const char* path = nullptr;   // the file the failure concerns
    // The temporary file left on the disk for the user, or nullptr, and
    // what it holds.
    const char* kept = nullptr;
    Kept what = Kept::Nothing;
    // The failure concerns the temporary file or its directory, not the
    // file being processed.
    bool temp = false;
    bool ok() const { return outcome == Outcome::Done; }
};

// The line for the user that says what the temporary file `s.kept` holds
// for `file` and what to do with it, "quillok: ..." with no line end;
// empty when nothing is kept.
void kept_note(const Status& s, const char* file, char* out, std::size_t size);

// The names a run gives its temporary files, within their directory: the
// partial TMP<id>, the whole result TMP<id>.<file name>.whole, and the
// record beside it, TMP<id>.rec. The id is a decimal number or six letters
// and digits. A walk passes over them, and a run never takes one as a file
// to process: it may be another run's, still at work (each run holds an
// exclusive flock on every temporary file it makes for as long as it
// exists), or a leftover for the user.
enum class TempName : std::uint8_t { None, Partial, Whole, Record };
TempName temp_name_kind(const char* name);

// A file as a walk saw it, by its device and inode: an open holds the
// file it opens to it.
struct Seen {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Why a file is refused whose name leads to another file, or to another
// directory, than the walk saw.
inline constexpr const char* kChangedSinceWalk = "changed since the walk";

// Told the bytes written back so far and the whole result's length.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The copy back's buffers: the copy where the kernel cannot copy, and the
// file and the result side by side for its check, 1 MiB each. After a
// decryption they hold plain text, so they are cleared after every copy
// back and when they go. A File allocates its own at its copy back unless
// it is handed some (File::use_buffers): a set of files hands each job's to
// every File of the job, so that nothing is allocated per file.
class CopyBuffers {
  public:
    static constexpr std::size_t kSize = 1u << 20;

    CopyBuffers(); // empty() when the memory could not be had
    ~CopyBuffers();
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

    bool empty() const { return data_ == nullptr; }
    unsigned char* copy() const { return data_.get(); }
    unsigned char* check() const { return data_.get() + kSize; }
    // The first n bytes of each may hold data now: clear() clears as far
    // as that, so that pages a small file never reached are never touched.
    void used(std::size_t n) { dirty_ = n > dirty_ ? n : dirty_; }
    void clear();

  private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t dirty_ = 0;
};

// One run on one file. Its destructor closes what is open and removes a
// temporary file that holds only part of the result, or a whole one that
// is no longer needed; a kept result stays.
class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The buffers of the copy back, from here on: `b` must outlive the
    // File, and serve no other File at the same time.
    void use_buffers(CopyBuffers& b) { buffers_ = &b; }

    // The result is a decryption (plain text): its record says so.
    void set_decryption(bool d) { decrypt_ = d; }

    // Opens the file for reading and writing (so that one that cannot be
    // written is refused before anything is made) and takes an exclusive
    // lock on it, not waiting: a second run on the same file is refused
    // here with nothing touched. Only a plain file is taken, never through
    // a symbolic link, and never one of the program's own temporary names
    // (temp_name_kind). Its directory is opened as the path names it and
    // held: from here on the file's name is looked up, and its temporary
    // file made there, through that descriptor alone. With `seen`, the
    // file must be the one seen (kChangedSinceWalk). Input.
    Status open(const char* path, const Seen* seen = nullptr);

    // The same for `name` within the directory `dir_fd`, which the File
    // owns from here on (-1: the directory could not be had, errno says
    // why; ESTALE: it is not the directory seen, kChangedSinceWalk), shown
    // in messages as `shown`, which may be longer than any
    // path the system takes.
    Status open_at(int dir_fd, const char* name, const char* shown, const Seen* seen);

    // The same for a file that is not read but only overwritten by another
    // input's result, the command line's existing OUTPUT: `fd` is open on
    // a plain file for writing, and for reading where the user may (the
    // run owns it from here); `path` names it without a link on the way.
    // Locked in the same way, and checked by the same steps before and
    // after the overwrite; one that cannot be read is checked by its
    // status alone after it. Output.
    Status open_output(int fd, const char* path);

    // The temporary file, made exclusively for its owner alone in the
    // first of TMP, TMPDIR, the file's own directory and the current one
    // that is a directory this user can write and open (for its flush) and
    // that keeps its files on a disk: a memory file system (tmpfs, ramfs)
    // loses the only whole result in a power cut, unless the file itself
    // is in memory. Its name is "TMP" and the process id, or the next free
    // number, or at last six random letters and digits. Output, with
    // nothing made, where no directory serves, or where kMaxFiles Files of
    // the process hold one already. Files of one process side by side try
    // numbers of their own, never the same.
    Status create_temp();

    // Why TMP or TMPDIR, set, was passed over for the directory in use
    // ("TMP=/x is not used: ..."), or nullptr: a user who set it looks
    // there for what a run leaves.
    const char* temp_notice() const { return notice_[0] != '\0' ? notice_ : nullptr; }

    int input_fd() const { return fd_; }
    int temp_fd() const { return temp_fd_; }
    const char* path() const { return path_; }
    const char* temp_path() const { return temp_path_; } // as made: partial
    // TMP<n>.<file name>.whole, cut to fit a name.
    const char* whole_path() const { return whole_path_; }

    // Removes the temporary file after a failure of the transform; a file
    // that cannot be removed is named in the status (Kept::Partial).
    Status discard_temp();

    // After the transform: room for the result's length in the file, so
    // that a full or limited disk fails here and not part way through the
    // overwrite; where the file system cannot reserve, the run goes on.
    // Write, the file untouched, the temporary file removed.
    Status reserve();

    // The file must not have changed while it was read (size, modification
    // and change time as at the start; a program can set the first two
    // back, never the change time), or the result would not be the whole
    // transform of what the path now holds: Output, the file untouched,
    // the temporary file kept.
    Status check_unchanged();

    // Flushes the result to the disk, then renames the temporary file to
    // TMP<n>.<file name>.whole (never over an existing name) and flushes
    // its directory, so that after a crash at any later moment the name
    // says the file is the whole result, and whose. Write (or Input when the
    // temporary file is gone); on failure the file is untouched and the
    // temporary file removed (or named, where it cannot be).
    Status flush_result();

    // The .whole name still leads to the file written (device and inode):
    // a cleaner of TMP may have removed it, and the copy back must come
    // from a file that survives by name. Input, the file untouched.
    Status recheck_temp();

    // Just before the overwrite: the path still names the file opened at
    // the start (or the name is gone but the file, moved with its
    // directory, still has one), and it is unchanged. Another program may
    // have saved a new file under the name (as editors do), deleted it or
    // changed it; then nothing is overwritten: Output, the result kept in
    // the .whole file.
    Status check_target();

    // The last step before the overwrite: the record TMP<n>.rec beside the
    // .whole file (whose result it is: the
    // file's absolute path, device, inode, owner, size and times now, the
    // direction, the result's length and SHA-256), written and flushed with
    // its directory, and locked for as long as it exists. The digest is
    // taken as the result is read here, from the page cache where it was
    // just written. It goes when the .whole file goes. On failure the file
    // is untouched and the temporary files removed.
    Status write_record();

    // The six steps above in their order, as every caller runs them after
    // the transform: the first failure, or done.
    Status ready_to_overwrite();

    // After a failed transform of a decryption (its final block bad): the
    // file changed while it was read (size, modification or change time),
    // and that, not the pass phrase, is the reason. Output, with that
    // reason; done when the file is as it was opened.
    Status changed_while_read();

    // A recovery: a whole result that a killed run left, to be finished by
    // the steps from the copy back on. `fd` is the file, reached without a
    // link and checked by the caller against `r` (plain, its device, inode
    // and owner), open for reading and writing; `dir` (named `dir_path`)
    // the leftover's directory, `whole_fd` and `record_fd` the .whole file
    // and its record within it, by those names, the result checked against
    // the record's digest. The File owns every descriptor from here on and
    // locks the file as a run does (Input when another run holds it).
    Status adopt(int fd, int parent, const char* path, int dir, const char* dir_path, int whole_fd,
                 const char* whole, int record_fd, const char* record, const Record& r);

    // Checks the file as check_target does once more, then overwrites it
    // from offset 0 with the result (cut to the result's length first where
    // that is shorter) and flushes it; then reads it back. The old blocks
    // are overwritten where the file system overwrites in place. The file
    // must then hold exactly the result, keep its length, times, device
    // and inode while it is read, and still bear its name: another program
    // may truncate, append to, write or replace it meanwhile. On failure
    // the result is kept: Read (reading the temporary file) or Write.
    Status copy_back(const CopyProgress& progress);

    // The result is whole and on the disk in the file: the temporary file
    // goes, then its record, and the file is closed (and unlocked). Write
    // when the close reports a lost write; a .whole file that cannot be
    // removed is a failure too, named (Kept::Copy): after a decryption it
    // is a copy of the plain text.
    Status finish();

    // Removes the temporary file of every File of the process while it
    // holds only part of the result: for the handlers of termination
    // signals and fatal errors, so async-signal-safe, and safe beside Files
    // at work on other threads. Leaves the whole result once it bears its
    // .whole name, so that its File may still finish the file: a partial
    // file is either removed here or flushed and renamed by its File
    // (flush_result, which fails with Input once it is gone), never both.
    static void remove_partial();

  private:
    Status fail(Outcome outcome, int error, const char* path);
    Status fail_temp(Outcome outcome, int error, const char* path);
    Status fail_keeping(Outcome outcome, int error, const char* path, const char* reason,
                        Kept what);
    Status lock(Outcome outcome);
    bool same_as_start(const struct stat& st) const;
    bool choose_temp_dir(std::string& dir);
    bool name_temp(const std::string& dir, const char* id);
    Status write_back(const CopyProgress& progress);
    Status kernel_copy(std::uint64_t done, std::size_t& n, bool& use_kernel);
    Status buffered_copy(std::uint64_t done, std::size_t& n);
    bool have_buffers();
    Status settle(std::uint64_t total);
    Status verify();
    Status read_back(const struct stat& a, bool& matches);
    void drop_record();
    bool absolute_path(char* out, std::size_t size) const;

    // The name looked up in parent_fd_, and the path shown (held in
    // path_text_; path_ points at it).
    Status take_name(const char* name, const char* shown);
    int lookup(struct stat& st) const;

    std::string path_text_;
    const char* path_ = "";
    std::string name_;
    int parent_fd_ = -1; // the file's directory, as it was opened
    int fd_ = -1;
    struct stat start_ {}; // the file as opened (its change time moved by our own reserve)
    std::uint64_t result_size_ = 0;

    int dir_fd_ = -1; // the temporary file's directory
    int temp_fd_ = -1;
    char temp_name_[kNameSize] = "";                          // within dir_fd_: TMP<n>
    char whole_name_[kNameSize] = "";                         // TMP<n>.<file name>.whole
    std::string temp_path_text_, whole_path_text_, dir_text_; // as shown
    const char* temp_path_ = "";
    const char* whole_path_ = "";
    char notice_[kPathSize + 160] = "";
    char record_name_[kNameSize] = ""; // TMP<n>.rec
    char record_path_[kPathSize] = "";
    int record_fd_ = -1;                     // open and locked while the record exists
    unsigned char digest_[kDigestSize] = {}; // of the result, once recorded
    bool decrypt_ = false;
    bool whole_ = false;             // renamed to its .whole name
    bool read_ = true;               // the transform reads the file (not so for open_output)
    bool readable_ = true;           // it can be read back (an OUTPUT may be write-only)
    int slot_ = -1;                  // in the table of removable temporary files, once one is made
    CopyBuffers* buffers_ = nullptr; // handed in, or own_buffers_ once allocated
    std::unique_ptr<CopyBuffers> own_buffers_;
};

} // namespace in_place
