// The bitsliced DES in SSE2 registers: 128 blocks a batch. SSE2 is part of
// every x86-64 processor, so this file needs no flags of its own.
#include <emmintrin.h>

#include "engine/des/bitslice.h"

namespace des {
namespace {

struct Sse2 {
    using V = __m128i;
    static constexpr std::size_t kLanes = 2;
    static V load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // A key bit from the schedule, in each lane.
    static V key(const std::uint64_t* p) { return _mm_set1_epi64x(static_cast<long long>(*p)); }
    static V splat(std::uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
    template <int N> static V shl(V v) { return _mm_slli_epi64(v, N); }
    template <int N> static V shr(V v) { return _mm_srli_epi64(v, N); }
};

} // namespace

detail::Entries detail::sse2_entries() {
    return {ecb_blocks<Sse2>, cbc_decrypt_blocks<Sse2>};
}

} // namespace des
