// The in-place processing of one file, as a short sequence of steps between
// the transform's result in a temporary file and that result in the file
// itself. Each step keeps a guarantee for the user's data, stated at it;
// each returns what happened, and the caller (the full-screen program or
// the command line) turns a failure into its own message. Nothing here
// shows a screen, reads a record or ends the program.
//
// The guarantees, in order: the file is read and locked, never changed,
// until the whole result is on the disk in the temporary file and that
// file bears the name TMP<n>.whole; the file is then overwritten through
// the descriptor opened at the start, so it keeps its inode, owner, mode,
// links and attributes; the temporary file goes only once the result is
// whole and flushed in the file. A plain TMP<n> is always partial.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>

#include "core/path.h"

namespace in_place {

// The outcome of a step.
struct Status {
    std::int16_t fatal = 0;       // 0: done; else the numbered fatal error it means
    int error = 0;                // errno of the system call that failed, or 0
    const char* reason = nullptr; // the program's own reason where error is 0
    const char* path = nullptr;   // the file the failure concerns
    // The temporary file left on the disk for the user, or nullptr.
    const char* kept = nullptr;
    // It is TMP<n>.whole: the whole result, which is nowhere else whole.
    bool result_kept = false;
    bool ok() const { return fatal == 0; }
};

// Told the bytes written back so far and the whole result's length.
using CopyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// One run on one file. Its destructor closes what is open and removes a
// temporary file that holds only part of the result, or a whole one that
// is no longer needed; a kept result stays.
class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file for reading and writing (so that one that cannot be
    // written is refused before anything is made) and takes an exclusive
    // lock on it, not waiting: a second run on the same file is refused
    // here with nothing touched. Only a plain file is taken, never through
    // a symbolic link. Fatal 3.
    Status open(const char* path);

    // The same for a file that is not read but only overwritten by another
    // input's result, the command line's existing OUTPUT: `fd` is open on
    // a plain file for writing (the run owns it from here), `path` names
    // it without a link on the way. Locked in the same way, and checked by the same
    // steps before the overwrite. Fatal 4.
    Status open_output(int fd, const char* path);

    // The temporary file, made exclusively for its owner alone in the
    // directory of TMP, else TMPDIR, else the current one: "TMP" and the
    // process id (or the next free number). Fatal 4.
    Status create_temp();

    int input_fd() const { return fd_; }
    int temp_fd() const { return temp_fd_; }
    const char* path() const { return path_; }
    const char* temp_path() const { return temp_path_; }   // as made: partial
    const char* whole_path() const { return whole_path_; } // once the result is whole

    // After the transform. The file must not have changed while it was
    // read (size and modification time as at the start), and must have
    // been read from its first byte (create_temp puts the descriptor
    // there) to exactly that size, or the result would not be the whole
    // transform of what the path now holds: fatal 4, the file untouched,
    // the temporary file kept.
    Status check_unchanged();

    // Flushes the result to the disk, then renames the temporary file to
    // TMP<n>.whole (never over an existing name) and flushes its directory,
    // so that after a crash at any later moment the name says the file is
    // the whole result. Fatal 6 (or 3 when the temporary file is gone); on
    // failure the file is untouched and the temporary file removed.
    Status flush_result();

    // The name TMP<n>.whole still leads to the file written (device and
    // inode): a cleaner of TMP may have removed it, and the copy back
    // must come from a file that survives by name. Fatal 3, the file
    // untouched.
    Status recheck_temp();

    // Just before the overwrite: the path still names the file opened at
    // the start, and it is unchanged. Another program may have saved a new
    // file under the name (as editors do) or changed it; then nothing is
    // overwritten: fatal 4, the result kept in TMP<n>.whole.
    Status check_target();

    // The four steps above in their order, as every caller runs them after
    // the transform: the first failure, or done.
    Status ready_to_overwrite();

    // Overwrites the file from offset 0 with the result, cuts it to the
    // result's length and flushes it. The old blocks are overwritten where
    // the file system overwrites in place. On failure the file is partial
    // and the result is kept: fatal 5 (reading the temporary file) or 6.
    Status copy_back(const CopyProgress& progress);

    // The result is whole and on the disk in the file: the temporary file
    // goes, and the file is closed (and unlocked). Fatal 6 when the close
    // reports a lost write.
    Status finish();

    // Removes the temporary file while it holds only part of the result
    // (or a whole one that the file does not need yet): for the handlers of
    // termination signals and fatal errors, so async-signal-safe. Does
    // nothing once the file has been touched or the result must be kept.
    static void remove_partial();

  private:
    Status fail(std::int16_t fatal, int error, const char* path);
    Status fail_keeping(std::int16_t fatal, int error, const char* path, const char* reason);
    bool same_as_start(const struct stat& st) const;

    char path_[kPathSize] = "";
    int fd_ = -1;
    struct stat start_ {}; // the file as opened

    int dir_fd_ = -1; // the temporary file's directory
    int temp_fd_ = -1;
    char temp_name_[32] = "";  // within dir_fd_: TMP<n>
    char whole_name_[40] = ""; // TMP<n>.whole
    char temp_path_[kPathSize] = "";
    char whole_path_[kPathSize] = "";
    bool whole_ = false; // renamed to TMP<n>.whole
    bool read_ = true;   // the transform reads the file (not so for open_output)
};

} // namespace in_place
