// The key of a run: from the pass phrase of the terminal (without echo,
// twice when encrypting), of a file descriptor, of a file or of the command
// line, or from 16 hexadecimal digits. The pass phrase lives in one static
// buffer and is cleared as soon as the key is made.
#pragma once

#include "cli/failure.h"
#include "cli/options.h"
#include "engine/transform.h"

namespace cli {

// With --pass-fd N (and --rekey's --new-pass-fd), before INPUT or OUTPUT
// is opened (so that neither can take the number): N is open, readable,
// not a standard descriptor that was closed at the start, and not
// standard output where that is OUTPUT (that it is not INPUT's is checked
// once INPUT is open).
Failure check_pass_fd(const Options& o, bool output_is_stdout);

// The job of the run, on locked pages left out of dumps: its key is made
// in it (make_key(o, run_job().key)) and used from there, never copied.
transform::Job& run_job();
// Clears the job's key and resets the job; every run ends through it.
void clear_run_job();

// Says once in a run that memory could not be locked, so that the pass
// phrase and the key may reach the swap: for the phrase buffers and the
// run's job, and for a set whose jobs' keys could not be locked.
void warn_unlocked();

// Fills `key` as the options say (-k and -h are wiped from argv once
// read). With the short key a phrase longer than 8 bytes is cut to
// them, with a warning on standard error; an extended one longer than
// kMaxTypedPhrase is refused when encrypting, taken with a warning when
// decrypting. Asks the terminal twice when encrypting, and fails when the
// two differ. A --pass-file that is the file or pipe of `data_fd` (INPUT)
// is refused, as --pass-fd on INPUT's descriptor is.
Failure make_key(Options& o, transform::Key& key, int data_fd = -1);

// --rekey's new key, for its encryption: a job on locked pages of its own
// as run_job is, and its key made from the new key's options (the
// terminal asks twice, "New pass phrase: "), of the old key's kind unless
// --new-short or --new-extended say otherwise.
transform::Job& new_key_job();
void clear_new_key_job();
Failure make_new_key(Options& o, transform::Key& key);

} // namespace cli
