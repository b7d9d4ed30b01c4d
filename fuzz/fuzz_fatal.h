// The fuzz build's way out for unrecoverable conditions: the shutdown hook
// that a target registers throws the code instead of letting fatal_error
// end the process, so the target survives it and can check what was left.
#pragma once

#include <cstdint>

#include "core/fatal.h"

namespace fuzz {

struct Fatal {
    std::int16_t code;
};

[[noreturn]] inline void throw_code(std::int16_t code) {
    throw Fatal{code};
}

// Registers throw_code as the shutdown hook.
inline void catch_fatal_errors() {
    set_shutdown_hook(throw_code);
}

} // namespace fuzz
