// The bitsliced DES in 64-bit words: 64 blocks a batch, on any processor.
#include "engine/des/bitslice.h"

namespace des {
namespace {

struct U64 {
    using V = std::uint64_t;
    static constexpr std::size_t kLanes = 1;
    // Little-endian whatever the processor, so that the bits are where
    // the batch's layout says.
    static V load(const unsigned char* p) {
        V v = 0;
        for (int i = 7; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    }
    static void store(unsigned char* p, V v) {
        for (int i = 0; i < 8; ++i, v >>= 8)
            p[i] = static_cast<unsigned char>(v);
    }
    // A key bit from the schedule.
    static V key(const std::uint64_t* p) { return p[0]; }
    static V splat(std::uint64_t x) { return x; }
    template <int N> static V shl(V v) { return v << N; }
    template <int N> static V shr(V v) { return v >> N; }
};

} // namespace

detail::Entries detail::u64_entries() {
    return {ecb_blocks<U64>, cbc_decrypt_blocks<U64>};
}

} // namespace des
