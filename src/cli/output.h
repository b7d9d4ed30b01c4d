// Where a run that is not --in-place writes: standard output, a device or
// named pipe as it stands, or a file, which is written to a temporary file
// in its own directory and renamed over it only once the whole result is
// there and flushed. A failed or interrupted run thus leaves OUTPUT as it
// was. Knows descriptors and names only, nothing of the cipher.
#pragma once

#include <sys/stat.h>

#include "cli/failure.h"
#include "core/path.h"

namespace cli {

class Output {
  public:
    Output() = default;
    ~Output(); // removes a temporary file that was not renamed
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Before the pass phrase is asked for: what OUTPUT is (nullptr:
    // standard output), refusing a terminal for encrypted data and refusing
    // the file that INPUT is (`input`, as fstat gave it).
    Failure prepare(const char* path, const struct stat& input, bool encrypted);
    // The descriptor to write: the temporary file, made exclusively for its
    // owner alone, or the device, or standard output.
    Failure open();
    int fd() const { return fd_; }
    // What messages call OUTPUT.
    const char* name() const { return path_ != nullptr ? path_ : "standard output"; }
    // Whether the result goes to a temporary file first (else it is
    // written where it goes as it is made).
    bool replaces() const { return kind_ == Kind::Replace; }

    // After the whole transform: the temporary file flushed, given the
    // permissions of the file it replaces (or those of a new file), and
    // renamed over OUTPUT; a device or standard output closed.
    Failure commit();

    // Removes the temporary file while it is not yet OUTPUT: for the
    // handlers of termination signals, so async-signal-safe.
    static void remove_temp();

  private:
    enum class Kind { Stdout, Direct, Replace };

    Kind kind_ = Kind::Stdout;
    bool encrypted_ = false;
    const char* path_ = nullptr;  // OUTPUT as given
    char target_[kPathSize] = ""; // the file to replace: OUTPUT, or where its link leads
    char dir_[kPathSize] = "";    // the target's directory
    bool existed_ = false;        // the target is a file now
    mode_t mode_ = 0;             // its permission bits
    int fd_ = -1;
};

} // namespace cli
