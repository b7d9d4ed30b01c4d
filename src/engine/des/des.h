// A bitsliced DES: many blocks at once, one bit of each block in each lane
// of a vector, the S-boxes as boolean circuits. No table is looked up and
// no branch taken on the key or the data, so its time depends on neither.
// Byte for byte the DES of the standard (and of OpenSSL); it knows blocks
// and keys only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace des {

inline constexpr std::size_t kBlockSize = 8;

// The vectors the blocks are sliced into: 64-bit words (64 blocks at
// once), SSE2 (128), AVX2 (256) or AVX-512 (512) registers.
enum class Width { U64, Sse2, Avx2, Avx512 };

enum class Direction { Encrypt, Decrypt };

// The 16 round keys, each of its 48 bits all ones or all zeros in a 64-bit
// word, which every width loads into each lane of a vector (a broadcast
// costs no more than a load): expanded once for a key, read by any number
// of threads at once, with no copy made while they cipher (the caller
// decides where it lives: locked pages, say). 6 KiB, in the first level
// of cache beside the batch.
struct Schedule {
    alignas(64) std::uint64_t bits[16 * 48]{};
    // The same round keys for the scalar DES (cbc_encrypt): each round's
    // eight 6-bit groups as two words, the even groups and the odd ones.
    std::uint32_t scalar[16][2]{};
};

// The schedule of the 8 key bytes (their parity bits ignored, weak keys
// taken as they are).
void expand_key(const unsigned char* key, Schedule& s);

// Whether this processor (and its system) runs the width; U64 always.
bool available(Width w);
// The widest width available.
Width widest();
// "u64", "sse2", "avx2", "avx512".
const char* name(Width w);
// The blocks that one pass of the circuits ciphers: fewer cost as many.
std::size_t blocks_at_once(Width w);

// ECB: the `blocks` 8-byte blocks at `data`, in place. The width must be
// available.
void ecb(Width w, const Schedule& s, Direction d, unsigned char* data, std::size_t blocks);

// CBC decryption of the `blocks` blocks at `data`, in place: each block
// deciphered, then XORed with the ciphertext block before it, the first
// with `iv`, which is left holding the last ciphertext block (the IV of
// the blocks that follow). The width must be available.
void cbc_decrypt(Width w, const Schedule& s, unsigned char* data, std::size_t blocks,
                 unsigned char* iv);

// CBC encryption of the `blocks` blocks at `data`, in place, by the scalar
// DES (one block after the other, each XORed with the ciphertext before it,
// the first with `iv`), which is left holding the last ciphertext block:
// the same bytes and IV as OpenSSL's DES_ncbc_encrypt. Table-based, not
// constant-time (see scalar.cpp); any processor.
void cbc_encrypt(const Schedule& s, unsigned char* data, std::size_t blocks, unsigned char* iv);

// The scalar round keys from the bitsliced ones (expand_key calls it).
void scalar_round_keys(const std::uint64_t* bits, std::uint32_t (*keys)[2]);

} // namespace des
