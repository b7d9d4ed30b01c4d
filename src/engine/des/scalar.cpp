// The scalar DES of CBC encryption, where each block waits for the
// ciphertext of the one before and no batch can form. Table-based: each
// round looks up eight tables of the S-boxes with the permutation P done
// (256 words each) at addresses made of key and data, so its time and its
// cache lines may depend on both; the bitsliced widths are the ones that
// run in constant time.
//
// The halves are kept rotated right by 3 bits (DES bit i of a half at bit
// (29 - i) mod 32 of its word, bit 0 the least significant), which puts the
// expansion's even 6-bit groups at bits 24, 16, 8 and 0 of the half and the
// odd ones there in the half rotated left by 4: a round is two key XORs,
// one rotation, eight lookups and a balanced tree of XORs. The chaining
// value stays in the domain of the initial permutation (which is linear:
// IP(p ^ c) = IP(p) ^ IP(c)), so the permutations, by tables of nibbles,
// lie beside the chain of rounds rather than on it.
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/des/des.h"
#include "engine/des/tables.h"

namespace des {
namespace {

using std::uint32_t;
using std::uint64_t;

// Where DES bit i (from 1) of a half lies in its rotated word.
constexpr int half_pos(int i) {
    return (29 - i) & 31;
}

// DES bit n (from 1) of a block loaded as a little-endian 64-bit word lies
// at bit le_pos(n); le_bit(p) is the DES bit at bit p.
constexpr int le_pos(int n) {
    return 8 * ((n - 1) / 8) + 7 - (n - 1) % 8;
}
constexpr int le_bit(int p) {
    return 8 * (p / 8) + 8 - p % 8;
}

// The initial permutation's output bit k (from 1) in the domain word: L
// (bits 1-32) in the high half, R in the low one, both rotated.
constexpr int domain_pos(int k) {
    return k <= 32 ? 32 + half_pos(k) : half_pos(k - 32);
}

struct Tables {
    // S-box s then P, for the six bits of its group: indexed by the whole
    // byte that holds them (the two bits above repeat the entries), so that
    // taking the index is one byte move, without a mask on the path.
    uint32_t sp[8][256];
    uint64_t ip[16][16]; // the initial permutation, by nibbles of the block
    uint64_t fp[16][16]; // the final one, by nibbles of R16 L16 in the domain
};

constexpr Tables make_tables() {
    Tables t{};
    for (int s = 0; s < 8; ++s)
        for (unsigned v = 0; v < 256; ++v)
            for (int i = 1; i <= 32; ++i) {
                // f's bit i is the S-box output bit kP[i - 1]: output q of
                // S-box s stands at 4s + q.
                const int pre = tables::kP[i - 1];
                if ((pre - 1) / 4 != s) continue;
                if (tables::sbox_bit(s, v & 63, (pre - 1) % 4) != 0)
                    t.sp[s][v] |= 1u << half_pos(i);
            }
    for (int k = 1; k <= 64; ++k) {
        const int from = le_pos(tables::kIp[k - 1]);
        for (unsigned v = 0; v < 16; ++v)
            if ((v >> (from % 4) & 1) != 0) t.ip[from / 4][v] |= uint64_t{1} << domain_pos(k);
    }
    // R16 L16 as the domain holds it: R16 where L0 was, L16 where R0 was.
    // The final permutation puts its bit k back where the initial one took
    // it from.
    for (int p = 0; p < 64; ++p) {
        const int i = ((29 - p % 32) & 31) == 0 ? 32 : (29 - p % 32) & 31;
        const int k = p >= 32 ? i : 32 + i;
        const int to = le_pos(tables::kIp[k - 1]);
        for (unsigned v = 0; v < 16; ++v)
            if ((v >> (p % 4) & 1) != 0) t.fp[p / 4][v] |= uint64_t{1} << to;
    }
    return t;
}

alignas(64) constexpr Tables kTables = make_tables();

inline uint64_t load_le(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store_le(unsigned char* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

// Keeps the compiler from reassociating XORs across v: left to itself it
// turns the balanced tree into one serial chain, twice as long a path.
inline void keep(uint32_t& v) {
    __asm__("" : "+r"(v));
}

// A permutation by nibbles: 16 lookups ORed in a balanced tree.
inline uint64_t permute(const uint64_t (&t)[16][16], uint64_t x) {
    const auto at = [&](int j) { return t[j][x >> (4 * j) & 15]; };
    return (((at(0) | at(1)) | (at(2) | at(3))) | ((at(4) | at(5)) | (at(6) | at(7)))) |
           (((at(8) | at(9)) | (at(10) | at(11))) | ((at(12) | at(13)) | (at(14) | at(15))));
}

constexpr uint32_t rotl4(uint32_t x) {
    return x << 4 | x >> 28;
}

// f(R, k) for a round's two key words (see expand_key).
inline uint32_t f(uint32_t r, const uint32_t* k) {
    const uint32_t a = r ^ k[0];
    const uint32_t b = rotl4(r) ^ k[1];
    const auto& sp = kTables.sp;
    uint32_t u0 = sp[0][a >> 24] ^ sp[2][a >> 16 & 255];
    uint32_t u1 = sp[4][a >> 8 & 255] ^ sp[6][a & 255];
    uint32_t u2 = sp[1][b >> 24] ^ sp[3][b >> 16 & 255];
    uint32_t u3 = sp[5][b >> 8 & 255] ^ sp[7][b & 255];
    keep(u0);
    keep(u1);
    keep(u2);
    keep(u3);
    uint32_t v0 = u0 ^ u1, v1 = u2 ^ u3;
    keep(v0);
    keep(v1);
    return v0 ^ v1;
}

} // namespace

void scalar_round_keys(const std::uint64_t* bits, std::uint32_t (*keys)[2]) {
    for (int r = 0; r < 16; ++r) {
        std::uint32_t g[8] = {};
        for (int s = 0; s < 8; ++s)
            for (int t = 0; t < 6; ++t)
                g[s] = g[s] << 1 | static_cast<std::uint32_t>(bits[48 * r + 6 * s + t] & 1);
        keys[r][0] = g[0] << 24 | g[2] << 16 | g[4] << 8 | g[6];
        keys[r][1] = g[1] << 24 | g[3] << 16 | g[5] << 8 | g[7];
    }
}

void cbc_encrypt(const Schedule& s, unsigned char* data, std::size_t blocks, unsigned char* iv) {
    uint64_t chain = permute(kTables.ip, load_le(iv));
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned char* at = data + b * kBlockSize;
        const uint64_t x = permute(kTables.ip, load_le(at)) ^ chain;
        uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
#pragma GCC unroll 8
        for (int i = 0; i < 16; i += 2) {
            l ^= f(r, s.scalar[i]);
            r ^= f(l, s.scalar[i + 1]);
        }
        chain = uint64_t{r} << 32 | l;
        store_le(at, permute(kTables.fp, chain));
    }
    store_le(iv, permute(kTables.fp, chain));
}

} // namespace des
