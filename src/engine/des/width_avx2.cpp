// The bitsliced DES in AVX2 registers: 256 blocks a batch. The only file
// compiled with -mavx2; des.cpp calls it only where the processor and the
// system run AVX2.
#include <immintrin.h>

#include "engine/des/bitslice.h"

namespace des {
namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr std::size_t kLanes = 4;
    static V load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(unsigned char* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    // A key bit from the schedule, in each lane.
    static V key(const std::uint64_t* p) { return _mm256_set1_epi64x(static_cast<long long>(*p)); }
    static V splat(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    template <int N> static V shl(V v) { return _mm256_slli_epi64(v, N); }
    template <int N> static V shr(V v) { return _mm256_srli_epi64(v, N); }
};

} // namespace

detail::Entries detail::avx2_entries() {
    return {ecb_blocks<Avx2>, cbc_decrypt_blocks<Avx2>};
}

} // namespace des
