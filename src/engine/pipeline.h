// The one in-place run of a file, from the file open and locked to its
// result whole in it: the key, a decryption's final block judged before
// anything is made, the temporary file, the transform, and the steps of
// the overwrite, in that order for every caller (the full-screen program's
// file, the command line's -i, each job of a set). What differs between
// them comes in as hooks; the transform itself is the caller's step. It
// shows nothing, reads no record and ends nothing: the Ending says where
// the run stopped and why, and the caller tells the user in its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/in_place.h"
#include "engine/transform.h"

namespace pipeline {

// The transform of the whole input descriptor, from its position, into the
// output one: for a job of transform::run, or a caller's own (a re-keying
// in one pass), with its own progress and stop.
using Step = std::function<transform::Outcome(int in, int out)>;

// Where a run ended.
enum class Stage : std::uint8_t {
    Declined,  // the key hook said no: nothing made
    Check,     // a decryption whose final block does not open (transform), or cannot be read (step)
    Stopped,   // the stop hook said stop before the temporary file was made
    Temp,      // no temporary file (step)
    Transform, // the transform failed (transform); its partial result removed or named (step)
    Ready,     // a step before the overwrite failed (step): the file untouched
    CopyBack,  // the copy back failed (step): the whole result kept
    Finish,    // the last step failed (step)
    Done,
};

struct Ending {
    Stage stage = Stage::Done;
    in_place::Status step;        // the failed step, or the removal after a failed transform
    transform::Outcome transform; // Check and Transform
    std::string temp_path;        // Transform: the partial file the transform wrote
    bool ok() const { return stage == Stage::Done; }
};

struct Hooks {
    // Once the file is open and locked, before anything is made: makes the
    // key (the command line asks its pass phrase here, so that a file that
    // cannot be processed is refused first). False: the run ends Declined
    // (the hook has said why). May be empty.
    std::function<bool()> key;
    // Just before the temporary file is made (a single file's run sets its
    // signal cleanup here): true ends the run Stopped (a set that was told
    // to stop). May be empty.
    std::function<bool()> before_temp;
    // After the temporary file was tried, made or not: its directory's
    // notice, and the progress from here on. May be empty.
    std::function<void(const in_place::File&, const in_place::Status&)> temp_tried;
    // The transform went whole: just before the steps that touch the file
    // (the signal policy: a single file's run holds the termination signals
    // from here to its end). May be empty.
    std::function<void()> overwriting;
    in_place::CopyProgress copy_progress; // may be empty
};

struct Plan {
    transform::Operation operation = transform::Operation::Encrypt;
    transform::Mode mode = transform::Mode::Cbc;
    // The key a decryption's final block is judged by, made by Hooks::key
    // where there is one. Not read when encrypting a plain input.
    const transform::Key* key = nullptr;
    // The input is a ciphertext under `key` and `mode` whatever the
    // operation: a re-keying, whose result is an encryption under another
    // key, has its input's final block judged as a decryption's is.
    bool input_encrypted = false;
    Step step;
    Hooks hooks;
};

// Runs `file`, open (File::open, open_at or file_set::open_entry), through
// the plan. On a failure of the transform the partial temporary file goes
// (or is named in Ending::step); what the in-place steps keep on a later
// failure they name themselves.
Ending run(in_place::File& file, const Plan& plan);

// The steps of the overwrite alone, for a file whose result is made by
// other means (the command line's existing OUTPUT): ready_to_overwrite,
// the copy back and finish. Ready, CopyBack or Finish, or Done.
Ending overwrite(in_place::File& file, const in_place::CopyProgress& progress);

} // namespace pipeline
