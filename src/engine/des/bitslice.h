// The bitsliced DES over one vector type, included by one source file per
// width (width_u64.cpp, width_sse2.cpp, width_avx2.cpp, width_avx512.cpp),
// each compiled for its own instruction set. Everything here has internal
// linkage, so that no function compiled for AVX2 or AVX-512 can stand in
// for one of another file.
//
// A width is a struct T: its vector type V, kLanes 64-bit lanes, load,
// store, splat and the shifts. It may add kTernary and ternary<Imm>(a, b,
// c), a 3-input function by its truth table, for the circuits of 3-input
// functions; and transpose_to(src, dst), a transpose of its own (src is
// its scratch).
//
// A batch is 64 vectors of 64-bit lanes: vector k holds blocks k*L to
// k*L+L-1 as loaded (L lanes). Transposed as 64x64 bit matrices, lane by
// lane, vector r holds bit r of every block, one block in each bit; DES
// then runs on the 64 vectors as on 64 single bits, the initial and final
// permutations no more than a choice of which vector is which bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/des/des.h"
#include "engine/des/detail.h"
#include "engine/des/sbox_circuits.h"
#include "engine/des/tables.h"

// Whether the circuits of 3-input functions (sbox_lut3.h) are built in:
// a width with ternary<Imm> then runs them (see use_lut3), the others the
// circuits of two-input gates. The one switch between the two sets.
#define QUILLOK_DES_LUT3 0
#if QUILLOK_DES_LUT3
#include "engine/des/sbox_lut3.h"
#endif

namespace des {
namespace {

// Whether the width T takes the S-boxes as circuits of 3-input functions:
// the one place that chooses them.
template <class T> constexpr bool use_lut3() {
    if constexpr (requires { T::kTernary; })
        return T::kTernary && QUILLOK_DES_LUT3;
    else
        return false;
}

// Whether the width T brings a transpose of its own (transpose_to).
template <class T>
concept OwnTranspose = requires(typename T::V* src, typename T::V* dst) {
    T::transpose_to(src, dst);
};

// Vector r, after the transpose, is bit r of each block loaded as a
// little-endian 64-bit word: DES bit n (from 1, the most significant bit
// of the first byte) is vector row(n).
constexpr int row(int n) {
    return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8;
}

// The output bit of f (from 0) that S-box output bit q (from 1) becomes.
constexpr int after_p(int q) {
    for (int i = 0; i < 32; ++i)
        if (tables::kP[i] == q) return i;
    return -1;
}

// One of the 6 stages of the transpose: rows i and i+J (i without bit J)
// swap the J-bit groups that lie across the diagonal. Unrolled: a loop's
// own counting cost as much as the swaps.
template <class T, int J, std::uint64_t M> inline void transpose_stage(typename T::V* a) {
    const typename T::V m = T::splat(M);
#pragma GCC unroll 64
    for (int p = 0; p < 32; ++p) {
        const int i = (p / J) * 2 * J + p % J;
        const typename T::V t = (T::template shr<J>(a[i]) ^ a[i + J]) & m;
        a[i + J] ^= t;
        a[i] ^= T::template shl<J>(t);
    }
}

// Transposes each lane's 64x64 bit matrix; its own inverse.
template <class T> inline void transpose(typename T::V* a) {
    transpose_stage<T, 32, 0x00000000FFFFFFFFull>(a);
    transpose_stage<T, 16, 0x0000FFFF0000FFFFull>(a);
    transpose_stage<T, 8, 0x00FF00FF00FF00FFull>(a);
    transpose_stage<T, 4, 0x0F0F0F0F0F0F0F0Full>(a);
    transpose_stage<T, 2, 0x3333333333333333ull>(a);
    transpose_stage<T, 1, 0x5555555555555555ull>(a);
}

// The halves are no copies but the rows themselves: bit i (from 0) of L
// is row(kIp[i]) of the batch, of R row(kIp[32 + i]).
constexpr int left_row(int i) {
    return row(tables::kIp[i]);
}
constexpr int right_row(int i) {
    return row(tables::kIp[32 + i]);
}

// S-box S of f(R, k), XORed into L; in an odd round the halves swap. The
// indices are constants: every operand is a fixed place in the batch.
template <class T, int S, bool Odd, class Circuit>
inline void sbox(typename T::V* rows, const std::uint64_t* k, Circuit circuit) {
    using tables::kE;
    constexpr auto l = [](int i) { return Odd ? right_row(i) : left_row(i); };
    constexpr auto r = [](int i) { return Odd ? left_row(i) : right_row(i); };
    constexpr int b = 6 * S;
    circuit(rows[r(kE[b] - 1)] ^ T::key(k + b), rows[r(kE[b + 1] - 1)] ^ T::key(k + b + 1),
            rows[r(kE[b + 2] - 1)] ^ T::key(k + b + 2), rows[r(kE[b + 3] - 1)] ^ T::key(k + b + 3),
            rows[r(kE[b + 4] - 1)] ^ T::key(k + b + 4), rows[r(kE[b + 5] - 1)] ^ T::key(k + b + 5),
            rows[l(after_p(4 * S + 1))], rows[l(after_p(4 * S + 2))], rows[l(after_p(4 * S + 3))],
            rows[l(after_p(4 * S + 4))]);
}

// One round: L ^= f(R, k), the halves swapped in an odd round. The
// circuits are passed as lambdas so that they are compiled into the round.
template <class T, bool Odd> inline void round(typename T::V* rows, const std::uint64_t* k) {
    using V = typename T::V;
#if QUILLOK_DES_LUT3
    if constexpr (use_lut3<T>()) {
        sbox<T, 0, Odd>(rows, k, [](auto&&... x) { lut3::s1<V, T>(x...); });
        sbox<T, 1, Odd>(rows, k, [](auto&&... x) { lut3::s2<V, T>(x...); });
        sbox<T, 2, Odd>(rows, k, [](auto&&... x) { lut3::s3<V, T>(x...); });
        sbox<T, 3, Odd>(rows, k, [](auto&&... x) { lut3::s4<V, T>(x...); });
        sbox<T, 4, Odd>(rows, k, [](auto&&... x) { lut3::s5<V, T>(x...); });
        sbox<T, 5, Odd>(rows, k, [](auto&&... x) { lut3::s6<V, T>(x...); });
        sbox<T, 6, Odd>(rows, k, [](auto&&... x) { lut3::s7<V, T>(x...); });
        sbox<T, 7, Odd>(rows, k, [](auto&&... x) { lut3::s8<V, T>(x...); });
        return;
    }
#endif
    sbox<T, 0, Odd>(rows, k, [](auto&&... x) { circuits::s1<V>(x...); });
    sbox<T, 1, Odd>(rows, k, [](auto&&... x) { circuits::s2<V>(x...); });
    sbox<T, 2, Odd>(rows, k, [](auto&&... x) { circuits::s3<V>(x...); });
    sbox<T, 3, Odd>(rows, k, [](auto&&... x) { circuits::s4<V>(x...); });
    sbox<T, 4, Odd>(rows, k, [](auto&&... x) { circuits::s5<V>(x...); });
    sbox<T, 5, Odd>(rows, k, [](auto&&... x) { circuits::s6<V>(x...); });
    sbox<T, 6, Odd>(rows, k, [](auto&&... x) { circuits::s7<V>(x...); });
    sbox<T, 7, Odd>(rows, k, [](auto&&... x) { circuits::s8<V>(x...); });
}

// What one call works in: the batch (and, for a width with a transpose of
// its own, the rows it transposes from). Plain text passes through it;
// cleared at the end of the call. The round keys stay in the schedule.
template <class T> struct Work {
    using V = typename T::V;
    static constexpr std::size_t kBlocks = 64 * T::kLanes;
    static constexpr std::size_t kAlign = alignof(V) > 32 ? alignof(V) : 32;
    V rows[64];
    V spare[OwnTranspose<T> ? 64 : 1];
    alignas(kAlign) unsigned char tail[kBlocks * kBlockSize];
    alignas(kAlign) unsigned char out[kBlocks * kBlockSize];

    Work() = default;
    ~Work() { detail::cleanse(this, sizeof *this); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

// One batch: kBlocks blocks from `in` to `out` (the same or apart).
template <class T>
inline void batch(Work<T>& w, const Schedule& s, Direction d, const unsigned char* in,
                  unsigned char* out) {
    using V = typename T::V;
    V* rows = w.rows;
    if constexpr (OwnTranspose<T>) {
        for (int k = 0; k < 64; ++k)
            w.spare[k] = T::load(in + k * T::kLanes * kBlockSize);
        T::transpose_to(w.spare, rows);
    } else {
        for (int k = 0; k < 64; ++k)
            rows[k] = T::load(in + k * T::kLanes * kBlockSize);
        transpose<T>(rows);
    }
    // Decryption is encryption with the round keys the other way round.
    const bool enc = d == Direction::Encrypt;
    const std::uint64_t* keys = s.bits;
    for (int i = 0; i < 16; i += 2) {
        round<T, false>(rows, keys + 48 * (enc ? i : 15 - i));
        round<T, true>(rows, keys + 48 * (enc ? i + 1 : 14 - i));
    }
    // The output is R16 L16 through the final permutation, the inverse of
    // the initial one: R16's bit i goes where the initial permutation took
    // L0's from, and L16's where R0's came from.
    for (int i = 0; i < 32; ++i) {
        const V t = rows[left_row(i)];
        rows[left_row(i)] = rows[right_row(i)];
        rows[right_row(i)] = t;
    }
    if constexpr (OwnTranspose<T>) {
        T::transpose_to(rows, w.spare);
        for (int k = 0; k < 64; ++k)
            T::store(out + k * T::kLanes * kBlockSize, w.spare[k]);
    } else {
        transpose<T>(rows);
        for (int k = 0; k < 64; ++k)
            T::store(out + k * T::kLanes * kBlockSize, rows[k]);
    }
}

template <class T>
void ecb_blocks(const Schedule& s, Direction d, unsigned char* data, std::size_t blocks) {
    Work<T> w;
    constexpr std::size_t n = Work<T>::kBlocks;
    std::size_t i = 0;
    for (; i + n <= blocks; i += n)
        batch<T>(w, s, d, data + i * kBlockSize, data + i * kBlockSize);
    if (i == blocks) return;
    // The last blocks fill part of a batch; the rest of it is ciphered too,
    // on zeros, and dropped.
    const std::size_t bytes = (blocks - i) * kBlockSize;
    std::memset(w.tail, 0, sizeof w.tail);
    std::memcpy(w.tail, data + i * kBlockSize, bytes);
    batch<T>(w, s, d, w.tail, w.tail);
    std::memcpy(data + i * kBlockSize, w.tail, bytes);
}

template <class T>
void cbc_decrypt_blocks(const Schedule& s, unsigned char* data, std::size_t blocks,
                        unsigned char* iv) {
    Work<T> w;
    constexpr std::size_t n = Work<T>::kBlocks;
    for (std::size_t i = 0; i < blocks; i += n) {
        unsigned char* at = data + i * kBlockSize;
        const std::size_t bytes = (blocks - i < n ? blocks - i : n) * kBlockSize;
        const unsigned char* in = at;
        if (bytes < sizeof w.tail) {
            std::memset(w.tail, 0, sizeof w.tail);
            std::memcpy(w.tail, at, bytes);
            in = w.tail;
        }
        // Deciphered beside the ciphertext, which each block's XOR still
        // needs, then put in its place.
        batch<T>(w, s, Direction::Decrypt, in, w.out);
        for (std::size_t b = 0; b < kBlockSize; ++b)
            w.out[b] ^= iv[b];
        for (std::size_t b = kBlockSize; b < bytes; ++b)
            w.out[b] ^= at[b - kBlockSize];
        std::memcpy(iv, at + bytes - kBlockSize, kBlockSize);
        std::memcpy(at, w.out, bytes);
    }
}

} // namespace
} // namespace des
