// The widths' entry points, each defined in its own source file (compiled
// for its instruction set), and what they share. Only des.cpp calls them,
// for a width that its caller has found available.
#pragma once

#include <cstddef>

#include "engine/des/des.h"

namespace des::detail {

// A clear that the compiler cannot drop as a dead store: the cipher's own,
// as core::wipe is everywhere else, because the cipher includes no header of
// another library (it builds and is tested alone, below core).
void cleanse(void* p, std::size_t n);

// A width's two entry points, as des.h declares them without the width.
struct Entries {
    void (*ecb)(const Schedule&, Direction, unsigned char*, std::size_t);
    void (*cbc_decrypt)(const Schedule&, unsigned char*, std::size_t, unsigned char*);
};

Entries u64_entries();
Entries sse2_entries();
Entries avx2_entries();
// AVX-512, its transposes in GFNI (only where has_gfni) or in shifts and
// masks; des.cpp takes GFNI where the processor has it.
Entries avx512_entries(bool gfni);
bool has_gfni();

} // namespace des::detail
