// The full-screen program's one mapping of the engine's outcomes to its
// numbered fatal errors (core/fatal.h); nothing else in it turns an outcome
// into a number.
#pragma once

#include <cstdint>

#include "engine/in_place.h"
#include "engine/transform.h"

// A failed in-place step: 3 (the file or the temporary one cannot be
// opened), 4 (no temporary file, or no writing back), 5 (a read), 6 (a
// write); 0 when it is done.
std::int16_t fatal_of(in_place::Outcome o);

// A transform that did not end Done: 5 (a read), 6 (a write), 4 (no room
// for the buffers: the output cannot be made), 7 (a bad final block); 0
// when it is done.
std::int16_t fatal_of(transform::Result r);
