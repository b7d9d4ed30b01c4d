// The byte engine as the command line runs it: the final block of an
// encrypted file checked before anything is written, and the engine's
// outcome turned into the command line's failure. No file is opened here.
#pragma once

#include "cli/report.h"
#include "crypt/transform.h"

namespace cli {

inline constexpr const char* kBadDecryption =
    "wrong pass phrase, wrong mode or not an encrypted file";

// Where the input is a file, whether its final block (from the position of
// `fd` to the end) holds a sound count under this key and mode: a wrong
// pass phrase is then refused before a byte is written. Input that cannot
// be read from its end (a pipe) passes; the engine checks it as it goes.
Failure check_final_block(int fd, const transform::Key& key, transform::Mode mode,
                          const char* name);

// Runs the job; a failed read names `in_name`, a failed write `out_name`.
Failure run_engine(const transform::Job& job, const char* in_name, const char* out_name);

} // namespace cli
