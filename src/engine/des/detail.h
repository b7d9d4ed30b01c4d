// The widths' entry points, each defined in its own source file (compiled
// for its instruction set), and what they share. Only des.cpp calls them,
// after it has checked that the processor runs the width.
#pragma once

#include <cstddef>

#include "engine/des/des.h"

namespace des::detail {

// A clear that the compiler cannot drop as a dead store.
void cleanse(void* p, std::size_t n);

void ecb_u64(const Schedule& s, Direction d, unsigned char* data, std::size_t blocks);
void cbc_decrypt_u64(const Schedule& s, unsigned char* data, std::size_t blocks, unsigned char* iv);
void ecb_sse2(const Schedule& s, Direction d, unsigned char* data, std::size_t blocks);
void cbc_decrypt_sse2(const Schedule& s, unsigned char* data, std::size_t blocks,
                      unsigned char* iv);
void ecb_avx2(const Schedule& s, Direction d, unsigned char* data, std::size_t blocks);
void cbc_decrypt_avx2(const Schedule& s, unsigned char* data, std::size_t blocks,
                      unsigned char* iv);

} // namespace des::detail
