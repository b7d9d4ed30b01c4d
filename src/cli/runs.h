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

} // namespace cli
