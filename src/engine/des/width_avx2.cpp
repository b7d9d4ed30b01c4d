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
    static V splat(std::uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    template <int N> static V shl(V v) { return _mm256_slli_epi64(v, N); }
    template <int N> static V shr(V v) { return _mm256_srli_epi64(v, N); }
};

} // namespace

void detail::ecb_avx2(const Schedule& s, Direction d, unsigned char* data, std::size_t blocks) {
    ecb_blocks<Avx2>(s, d, data, blocks);
}

void detail::cbc_decrypt_avx2(const Schedule& s, unsigned char* data, std::size_t blocks,
                              unsigned char* iv) {
    cbc_decrypt_blocks<Avx2>(s, data, blocks, iv);
}

} // namespace des
