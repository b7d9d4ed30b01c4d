// The two kinds of run of the command line, each from the parsed options
// to the exit status, with every failure told on standard error.
#pragma once

#include "cli/options.h"

namespace cli {

// INPUT to OUTPUT (standard input and output where absent or "-").
int run_stream(Options& o);

// Each file of the operands replaced by its result: one as it stands, more
// (or -r) as a set through run_set.
int run_in_place(Options& o);

// The files of the operands, with -r every plain file below a directory
// among them, replaced several at once; a line for each file done, skipped
// or failed, and a summary. 0 when every file was done, else the largest
// status of those that failed.
int run_set(Options& o);

// --rekey: each file of the operands (with -r every plain file below a
// directory among them) re-encrypted from the old key to the new in one
// pass, in place, one after another; a line for each, and a summary for
// more than one. 0 when every file was rekeyed, else the largest status
// of those that failed.
int run_rekey(Options& o);

// -t: the pass phrase against each operand (standard input where there is
// none or for "-") by the final block, as a decryption judges it before it
// writes; every operand checked, nothing written. 0 when all pass, else
// the largest status of a failure (4 for a pass phrase that does not fit).
int check_pass_phrase(Options& o);

// --recover: the leftovers of killed runs in each directory of the
// operands (by default TMP, TMPDIR and the current one), a line for each
// and a summary; with --dry-run nothing is changed. 0 when nothing was
// refused or failed, else the largest status of those.
int recover(Options& o);

} // namespace cli
