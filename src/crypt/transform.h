// The des(1) stream transform as a byte engine: the whole of one input
// descriptor through DES (CBC or ECB) into an output descriptor, in whole
// 8-byte blocks with a counted final block. It knows descriptors, keys and
// the cipher only: no screen, no settings, no way of ending the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace transform {

inline constexpr std::size_t kBlockSize = 8;    // one DES block
inline constexpr std::size_t kChunkSize = 8192; // bytes per read

// The 8 key bytes as DES takes them (DES_cblock).
using Key = std::array<unsigned char, kBlockSize>;

enum class Mode { Cbc, Ecb };
enum class Operation { Encrypt, Decrypt };

enum class Result {
    Done,          // the whole input transformed and written
    ReadError,     // reading the input failed; `error` says why
    WriteError,    // writing the output failed or moved nothing; `error` says why
    BadFinalBlock, // decryption: no final block, a partial block, or a count outside 0-7
};

struct Outcome {
    Result result = Result::Done;
    int error = 0; // errno of a failed read or write, else 0
};

// Told the number of input bytes consumed so far, in order, after each read.
using Progress = std::function<void(std::uint64_t bytes_read)>;

struct Job {
    int in = -1;  // read from its position to its end
    int out = -1; // written from its position on
    Key key{};
    Mode mode = Mode::Cbc;
    Operation operation = Operation::Encrypt;
    Progress progress; // may be empty
};

// Transforms the whole input into the output. Encryption writes
// 8 * (floor(L / 8) + 1) bytes for L bytes of input, the last block holding
// the last L mod 8 bytes, random filler and the count. Decryption writes
// the deciphered blocks less what the final block's count drops; on a bad
// final block it stops before writing the chunk that holds it, so only
// whole chunks of deciphered data before it are out. CBC starts from a zero
// IV. Writes to a file are handed to the disk as they go (a hint only: the
// caller's fsync decides); nothing is flushed or closed here.
Outcome run(const Job& job);

// The key of a short pass phrase: bytes 0-7 of the zero-terminated phrase,
// zero from the terminator on, each with bit 7 set when its count of set
// bits (bit 7 included) is even and cleared when odd. Later characters do
// not count.
Key short_key(const char* phrase);
// The key of an extended pass phrase: the DES string-to-key fold of the
// whole zero-terminated phrase.
Key extended_key(const char* phrase);

// A clear that the compiler cannot drop as a dead store.
void cleanse(void* p, std::size_t n);

// The name and version of the libcrypto in use, as it gives them.
const char* library_version();

} // namespace transform
