// Where a run that is not --in-place writes: what the shell's > would write
// for the name OUTPUT. A regular file (or one a link leads to) gets the
// whole result through a temporary file first: an existing one is then
// overwritten from it by the copy back of the in-place steps, so it keeps
// its inode, owner, mode and links; a new name gets the temporary file,
// renamed into place. Anything else (a device, a named pipe, standard
// output, a descriptor's name such as /dev/stdout or /dev/fd/N) is written
// as it stands, through one open, never renamed over. Names that the
// kernel protects in sticky shared directories are refused as it would
// refuse them. Knows descriptors and names only, nothing of the cipher.
#pragma once

#include <sys/stat.h>

#include "cli/failure.h"
#include "core/path.h"
#include "engine/in_place.h"

namespace cli {

class Output {
  public:
    Output() = default;
    ~Output(); // removes a temporary file that is not yet OUTPUT
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Before the pass phrase is asked for: what OUTPUT is (nullptr:
    // standard output), refusing a terminal for encrypted data, the file
    // that INPUT is (`input`, as fstat gave it), a dangling link and a
    // protected name. An existing file is opened for writing here.
    Failure prepare(const char* path, const struct stat& input, bool encrypted);
    // The descriptor number that OUTPUT names (1 for standard output), or
    // -1: it must not also carry the pass phrase.
    int descriptor() const { return descriptor_; }
    // The descriptor to write: the temporary file, made exclusively for its
    // owner alone, or the device or descriptor written as it stands.
    Failure open();
    int fd() const { return kind_ == Kind::Overwrite ? file_.temp_fd() : fd_; }
    // What messages call OUTPUT.
    const char* name() const { return path_ != nullptr ? path_ : "standard output"; }
    // Whether the result goes to a temporary file first (else it is
    // written where it goes as it is made).
    bool replaces() const { return kind_ == Kind::New || kind_ == Kind::Overwrite; }
    // Whether commit copies the result back into an existing file.
    bool overwrites() const { return kind_ == Kind::Overwrite; }

    // After the whole transform: an existing file overwritten from the
    // temporary file by the in-place steps (their checks first), or the
    // temporary file of a new name flushed, given the permissions of a new
    // file and renamed into place, never over anything; a device or
    // descriptor closed. Termination signals stay held from the start of
    // an overwrite to its end, and after a failure of it.
    Failure commit(const in_place::CopyProgress& progress);

    // Removes the temporary file while it is not yet OUTPUT: for the
    // handlers of termination signals, so async-signal-safe.
    static void remove_temp();

  private:
    enum class Kind { Stdout, Direct, New, Overwrite };

    Failure prepare_existing(const struct stat& st, const struct stat& input, bool encrypted);
    Failure prepare_descriptor(int number, const struct stat& input, bool encrypted);
    Failure open_direct();

    Kind kind_ = Kind::Stdout;
    bool encrypted_ = false;
    const char* path_ = nullptr;  // OUTPUT as given
    char target_[kPathSize] = ""; // what the name leads to, with no link on the way
    char dir_[kPathSize] = "";    // the directory of a new name
    struct stat found_ {};        // the target as prepare found it (Direct)
    int descriptor_ = -1;         // a descriptor's name: its number
    int fd_ = -1;
    in_place::File file_; // Overwrite: the copy back's steps
};

} // namespace cli
