// The two kinds of run of the command line, each from the parsed options
// to the exit status, with every failure told on standard error.
#pragma once

#include "cli/options.h"

namespace cli {

// INPUT to OUTPUT (standard input and output where absent or "-").
int run_stream(Options& o);

// Each file of the operands replaced by its result, in order, stopping at
// the first failure.
int run_in_place(Options& o);

// -t: the pass phrase against each operand (standard input where there is
// none or for "-") by the final block, as a decryption judges it before it
// writes; every operand checked, nothing written. 0 when all pass, else
// the largest status of a failure (4 for a pass phrase that does not fit).
int check_pass_phrase(Options& o);

} // namespace cli
