// What each of the engine's outcomes means to the user, in the words both
// programs use: the file it concerns, why, and a line more where there is
// one. The full-screen program puts it beside its numbered fatal error or
// in a set's report, the command line on standard error with its exit
// status; neither words an outcome of its own.
#pragma once

#include "engine/in_place.h"
#include "engine/transform.h"

namespace outcome {

struct Told {
    const char* path = nullptr;   // the file concerned
    int error = 0;                // why is strerror(error) where nonzero,
    const char* reason = nullptr; // else the program's own words
    const char* more = nullptr;   // a second line ("quillok: ..."), or nullptr
    bool output = false;          // the failure is the output's (the temporary file)
    // The words of why.
    const char* why() const;
};

// A failed transform of `input` into `output` (for an in-place run, the
// temporary file). Done tells nothing (path nullptr).
Told of(const transform::Outcome& o, const char* input, const char* output);

// A failed step of the in-place run of `file`: the step's own file where it
// names one (the temporary file's, say), else `file`.
Told of(const in_place::Status& s, const char* file);

} // namespace outcome
