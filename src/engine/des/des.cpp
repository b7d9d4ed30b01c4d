// The key expansion and the choice of width.
#include "engine/des/des.h"

#include <string.h>

#if defined(QUILLOK_DES_X86)
#include <cpuid.h>
#endif

#include "engine/des/detail.h"
#include "engine/des/tables.h"

namespace des {
namespace {

// For each round and each of its 48 key bits, the bit of the 8 key bytes
// (from 0, bit 0 the most significant of the first byte) that it is: the
// key schedule worked out once on bit numbers, not on a key.
struct KeyBits {
    std::uint8_t of[16][48];
};

constexpr KeyBits key_bits() {
    KeyBits k{};
    std::uint8_t c[28] = {}, d[28] = {};
    for (int i = 0; i < 28; ++i) {
        c[i] = static_cast<std::uint8_t>(tables::kPc1[i] - 1);
        d[i] = static_cast<std::uint8_t>(tables::kPc1[28 + i] - 1);
    }
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < tables::kShifts[r]; ++s) {
            const std::uint8_t c0 = c[0], d0 = d[0];
            for (int i = 0; i < 27; ++i) {
                c[i] = c[i + 1];
                d[i] = d[i + 1];
            }
            c[27] = c0;
            d[27] = d0;
        }
        for (int j = 0; j < 48; ++j) {
            const int n = tables::kPc2[j] - 1;
            k.of[r][j] = n < 28 ? c[n] : d[n - 28];
        }
    }
    return k;
}

constexpr KeyBits kKeyBits = key_bits();

} // namespace

void expand_key(const unsigned char* key, Schedule& s) {
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < 48; ++j) {
            const unsigned n = kKeyBits.of[r][j];
            const std::uint64_t bit = (key[n / 8] >> (7 - n % 8)) & 1u;
            s.bits[48 * r + j] = 0 - bit; // all ones or all zeros, without a branch
        }
    scalar_round_keys(s.bits, s.scalar);
}

#if defined(QUILLOK_DES_X86)
namespace {

// Whether the processor has AVX-512 F, BW, DQ and VL and the system saves
// their state on a switch: XCR0 with the SSE, AVX, opmask and both halves
// of the ZMM registers (bits 1, 2, 5, 6, 7). The compiler's own check is
// not documented to ask the system, so it is asked here.
bool avx512_usable() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xE6) != 0xE6) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const unsigned want = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
    return (b & want) == want;
}

} // namespace

bool detail::has_gfni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & bit_GFNI) != 0;
}
#endif

bool available(Width w) {
    switch (w) {
    case Width::U64:
        return true;
#if defined(QUILLOK_DES_X86)
    case Width::Sse2:
        return true;
    // The AVX2 registers need the system's support as well as the
    // processor's; the compiler's check asks for both.
    case Width::Avx2:
        return __builtin_cpu_supports("avx2");
    case Width::Avx512: {
        static const bool usable = avx512_usable();
        return usable;
    }
#else
    case Width::Sse2:
    case Width::Avx2:
    case Width::Avx512:
        return false;
#endif
    }
    return false;
}

Width widest() {
    if (available(Width::Avx512)) return Width::Avx512;
    if (available(Width::Avx2)) return Width::Avx2;
    if (available(Width::Sse2)) return Width::Sse2;
    return Width::U64;
}

const char* name(Width w) {
    switch (w) {
    case Width::U64:
        return "u64";
    case Width::Sse2:
        return "sse2";
    case Width::Avx2:
        return "avx2";
    case Width::Avx512:
        return "avx512";
    }
    return "?";
}

std::size_t blocks_at_once(Width w) {
    switch (w) {
    case Width::U64:
        return 64;
    case Width::Sse2:
        return 128;
    case Width::Avx2:
        return 256;
    case Width::Avx512:
        return 512;
    }
    return 64;
}

namespace {

detail::Entries entries(Width w) {
    switch (w) {
#if defined(QUILLOK_DES_X86)
    case Width::Avx512: {
        static const bool gfni = detail::has_gfni();
        return detail::avx512_entries(gfni);
    }
    case Width::Avx2:
        return detail::avx2_entries();
    case Width::Sse2:
        return detail::sse2_entries();
#endif
    default:
        return detail::u64_entries();
    }
}

} // namespace

void ecb(Width w, const Schedule& s, Direction d, unsigned char* data, std::size_t blocks) {
    entries(w).ecb(s, d, data, blocks);
}

void cbc_decrypt(Width w, const Schedule& s, unsigned char* data, std::size_t blocks,
                 unsigned char* iv) {
    entries(w).cbc_decrypt(s, data, blocks, iv);
}

void detail::cleanse(void* p, std::size_t n) {
    explicit_bzero(p, n);
}

} // namespace des
