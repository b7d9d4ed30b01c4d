// How the command line fails: what a step returns when it fails, the one
// way it reaches the user (a line on standard error naming the file and the
// system's reason), and the byte engine's outcome as such a failure, with
// the final block of an encrypted file judged before anything is written.
// No file is opened here but through the descriptors given.
#pragma once

#include <memory>
#include <string>

#include "cli/cli.h"
#include "engine/in_place.h"
#include "engine/transform.h"

namespace cli {

struct Failure {
    int status = kExitDone;       // kExitDone: no failure
    const char* path = nullptr;   // the file concerned, or nullptr
    int error = 0;                // errno of the call that failed, or 0
    const char* reason = nullptr; // the program's own reason where error is 0
    const char* more = nullptr;   // a second line as it stands, or nullptr
    // Where path, reason and more point when they were made at run time
    // (see kept): shared by the failure's copies, so that each stays valid.
    std::shared_ptr<const std::string> texts = nullptr;
    bool ok() const { return status == kExitDone; }
};

// The failure with its path, reason and more copied into texts of its own,
// for one whose texts were made in the caller's local buffers.
Failure kept(Failure f);

// "quillok: <path>: <why>" (or "quillok: <why>" without a path), where why
// is strerror(error) when error is nonzero, else the reason; then `more`.
// Returns the failure's status.
int report(const Failure& f);

// "quillok: <text>" on standard error.
void say(const char* text);

// A usage error: "quillok: <text>" and a pointer to --help. Returns
// kExitUsage.
int usage_error(const char* text);

// The exit status of each of the engine's outcomes, the command line's one
// mapping of them: a failure of the file's own reading is an input error,
// every failure to make or write the result (the temporary file's too) an
// output error, a bad final block a bad decryption.
int exit_of(transform::Result r);
int exit_of(const in_place::Status& s);

// Where the input is a file, whether its final block (from the position of
// `fd` to the end) holds a sound count under this key and mode: a wrong
// pass phrase is then refused before a byte is written. Input that cannot
// be read from its end (a pipe) passes; the engine checks it as it goes.
Failure check_final_block(int fd, const transform::Key& key, transform::Mode mode,
                          const char* name);

// The same judgement of an input of `len` bytes from its last `have`
// bytes at `tail` (its last 16 where it has them, else its last 8), for a
// caller that read them itself: a count of no whole blocks, or a final
// block that does not open, is the bad final block's failure naming `name`.
Failure judge_final_block(const unsigned char* tail, std::size_t have, std::uint64_t len,
                          const transform::Key& key, transform::Mode mode, const char* name);

// The bad final block's failure of an input of `len` bytes that its
// length alone shows to be no encrypted file: none, or no whole number of
// blocks.
Failure bad_length(std::uint64_t len, const char* name);

// A failed in-place step as a failure with `status`: its file and reason,
// and a second line where a temporary file stays, saying what it holds
// for `file` (what the user named) and what to do with it.
Failure step_failure(const in_place::Status& s, const char* file, int status);

// Runs the job; a failed read names `in_name`, a failed write `out_name`.
Failure run_engine(const transform::Job& job, const char* in_name, const char* out_name);
// The same for the outcome of a job that ran.
Failure engine_failure(const transform::Outcome& o, const char* in_name, const char* out_name);

} // namespace cli
