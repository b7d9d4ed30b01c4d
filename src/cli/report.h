// What a step of the command line returns when it fails, and the one way
// it reaches the user: a line on standard error that names the file and
// the system's reason. Knows no option and no file of its own.
#pragma once

#include "cli/cli.h"

namespace cli {

struct Failure {
    int status = kExitDone;       // kExitDone: no failure
    const char* path = nullptr;   // the file concerned, or nullptr
    int error = 0;                // errno of the call that failed, or 0
    const char* reason = nullptr; // the program's own reason where error is 0
    const char* more = nullptr;   // a second line as it stands, or nullptr
    bool ok() const { return status == kExitDone; }
};

// "quillok: <path>: <why>" (or "quillok: <why>" without a path), where why
// is strerror(error) when error is nonzero, else the reason; then `more`.
// Returns the failure's status.
int report(const Failure& f);

// "quillok: <text>" on standard error.
void say(const char* text);

// A usage error: "quillok: <text>" and a pointer to --help. Returns
// kExitUsage.
int usage_error(const char* text);

} // namespace cli
