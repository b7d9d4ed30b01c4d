// The fuzz build's way out for unrecoverable conditions: fatal_error throws
// the code instead of ending the process, so a target survives it and can
// check what was left behind. Targets that reach fatal_error link
// fuzz_fatal.cpp in place of the shell's fatal_error.cpp.
#pragma once

#include <cstdint>

namespace fuzz {

struct Fatal {
    std::int16_t code;
};

} // namespace fuzz
