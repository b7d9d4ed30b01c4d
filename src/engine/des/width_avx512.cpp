// The bitsliced DES in AVX-512 registers: 512 blocks a batch. The only
// file compiled with the AVX-512 flags (F, BW, DQ, VL); des.cpp calls it
// only where the processor has them and the system saves their state. The
// transposes use GFNI where the processor has that too: its one function
// is compiled for it alone and called only then.
#include <immintrin.h>

#include "engine/des/bitslice.h"

namespace des {
namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr std::size_t kLanes = 8;
    static V load(const unsigned char* p) { return _mm512_loadu_si512(p); }
    static void store(unsigned char* p, V v) { _mm512_storeu_si512(p, v); }
    // A key bit from the schedule, in each lane.
    static V key(const std::uint64_t* p) { return _mm512_set1_epi64(static_cast<long long>(*p)); }
    static V splat(std::uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    // The shifts as the compiler's vector operators: GCC 12's intrinsics
    // for them read an undefined vector that -Wuninitialized reports.
    template <int N> static V shl(V v) {
        return reinterpret_cast<V>(reinterpret_cast<__v8du>(v) << N);
    }
    template <int N> static V shr(V v) {
        return reinterpret_cast<V>(reinterpret_cast<__v8du>(v) >> N);
    }
    // Any function of three inputs in one instruction: bit (a << 2) |
    // (b << 1) | c of Imm is its value for those input bits.
    static constexpr bool kTernary = true;
    template <int Imm> static V ternary(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, Imm);
    }
};

// One stage of an 8x8 transpose of bytes over 8 vectors, lane by lane:
// vectors i and i+S (S = J/8) swap the J-bit groups across the diagonal.
template <int J, std::uint64_t M> inline void byte_stage(__m512i* g) {
    constexpr int s = J / 8;
    const __m512i m = _mm512_set1_epi64(static_cast<long long>(M));
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
        const int i = (p / s) * 2 * s + p % s;
        // (a ^ b) & m in one instruction.
        const __m512i t = _mm512_ternarylogic_epi64(Avx512::shr<J>(g[i]), g[i + s], m, 0x28);
        g[i + s] = _mm512_xor_si512(g[i + s], t);
        g[i] = _mm512_xor_si512(g[i], Avx512::shl<J>(t));
    }
}

inline void byte_transpose(__m512i* g) {
    byte_stage<32, 0x00000000FFFFFFFFull>(g);
    byte_stage<16, 0x0000FFFF0000FFFFull>(g);
    byte_stage<8, 0x00FF00FF00FF00FFull>(g);
}

// The same width with its transpose in GFNI. Of the 64x64 bit matrix of
// each lane (row r: vector r, column c: bit c) take rows and columns as
// (a, b) = (r / 8, r % 8) and (c, d) = (c / 8, c % 8); the transpose moves
// (a, b, c, d) to (c, d, a, b). A transpose of bytes over 8 vectors swaps
// b and c, vgf2p8affineqb transposes the 8x8 bits of each 64-bit lane (c
// and d), and a second transpose of bytes over the vectors 8 apart swaps a
// and the byte: 2 x 8 byte transposes and 64 affine steps in place of the
// 6 x 32 swaps of the shifts and masks. vgf2p8affineqb takes the rows of
// its matrix from the last byte to the first, so the first transpose
// takes its rows the other way round.
struct Avx512Gfni : Avx512 {
    __attribute__((target("gfni"))) static void transpose_to(V* src, V* dst) {
        // Byte i of the multiplier selects bit i of each matrix row.
        const V select = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull));
#pragma GCC unroll 8
        for (int a = 0; a < 8; ++a) {
            V g[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                g[j] = src[8 * a + 7 - j];
            byte_transpose(g);
#pragma GCC unroll 8
            for (int c = 0; c < 8; ++c)
                src[8 * a + c] = _mm512_gf2p8affine_epi64_epi8(select, g[c], 0);
        }
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c) {
            V g[8];
#pragma GCC unroll 8
            for (int a = 0; a < 8; ++a)
                g[a] = src[8 * a + c];
            byte_transpose(g);
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                dst[8 * c + k] = g[k];
        }
    }
};

static_assert(OwnTranspose<Avx512Gfni> && !OwnTranspose<Avx512>);

} // namespace

detail::Entries detail::avx512_entries(bool gfni) {
    if (gfni) return {ecb_blocks<Avx512Gfni>, cbc_decrypt_blocks<Avx512Gfni>};
    return {ecb_blocks<Avx512>, cbc_decrypt_blocks<Avx512>};
}

} // namespace des
