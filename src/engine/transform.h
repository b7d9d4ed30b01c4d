// The des(1) stream transform as a byte engine: the whole of one input
// descriptor through DES (CBC or ECB) into an output descriptor, in whole
// 8-byte blocks with a counted final block, the cipher spread over worker
// threads where the mode allows. It knows descriptors, keys and the cipher
// only: no screen, no settings, no way of ending the program.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace transform {

inline constexpr std::size_t kBlockSize = 8; // one DES block
// Bytes per read, per write and per piece of work of one thread. The file
// does not show it: any chunk size gives the same bytes.
inline constexpr std::size_t kChunkSize = 256 * 1024;

// The 8 key bytes as DES takes them (DES_cblock).
using Key = std::array<unsigned char, kBlockSize>;

enum class Mode { Cbc, Ecb };
enum class Operation { Encrypt, Decrypt };

// The DES that ciphers a run: OpenSSL's for everything, or the program's
// own: ECB (both ways) and CBC decryption by the bitsliced DES in 64-bit
// words, SSE2, AVX2 or AVX-512 registers, many blocks at once in constant
// time, and CBC encryption (final block included) by its scalar DES, one
// block after the other through tables (not constant-time). The key fold
// and the check of a final block before a run are OpenSSL's whatever is
// chosen. Every choice gives the same bytes.
enum class Des {
    Fastest, // the widest bitsliced width the processor runs (OpenSSL in a build without them)
    OpenSsl,
    U64,
    Sse2,
    Avx2,
    Avx512,
};

enum class Result {
    Done,          // the whole input transformed and written
    ReadError,     // reading the input failed; `error` says why
    WriteError,    // writing the output failed or moved nothing; `error` says why
    BadFinalBlock, // decryption: no final block, a partial block, or a count outside 0-7
    NoMemory,      // the ring of buffers could not be allocated; nothing was read or written
    Stopped,       // Job::stop was set: the run ended between two chunks, the output partial
};

// What a bad final block means to the user, in the words both programs use.
inline constexpr const char* kBadFinalBlockText =
    "wrong pass phrase, wrong mode or not an encrypted file";

struct Outcome {
    Result result = Result::Done;
    int error = 0; // errno of a failed read or write (ENOMEM for NoMemory), else 0
};

// Told, after each chunk written, how many input bytes have their result
// in the output; rising to the input's length at the end. Called on the
// thread that called run(), never on a worker.
using Progress = std::function<void(std::uint64_t bytes_done)>;

struct Job {
    int in = -1;  // read from its position to its end
    int out = -1; // written from its position on
    Key key{};
    Mode mode = Mode::Cbc;
    Operation operation = Operation::Encrypt;
    Progress progress; // may be empty
    // Threads that run the cipher; 0: one per core that the process may
    // run on. CBC encryption chains every block to the one before, so it
    // always takes one. The other modes' threads read their own chunks of
    // a regular input where they lie (pread) and write them to a regular
    // output where they go (pwrite); to anything else the calling thread
    // writes them in order. A pipe's input is read by the calling thread,
    // as is CBC encryption's. The progress and Job::stop stay on the
    // calling thread; an input of a single chunk is ciphered there, with
    // no thread made. More than max(16, cores) are capped to that, so that
    // the ring's memory stays bounded on any machine.
    unsigned threads = 0;
    // One that this build and processor do not have (des_available) is
    // OpenSSL's.
    Des des = Des::Fastest;
    // When set (by a termination signal, say), the run ends before its next
    // chunk is read, with Stopped; where the workers write, those already
    // read are written first, so that the output is whole chunks with no
    // gap. May be nullptr.
    const std::atomic<bool>* stop = nullptr;
};

// Transforms the whole input into the output. Encryption writes
// 8 * (floor(L / 8) + 1) bytes for L bytes of input, the last block holding
// the last L mod 8 bytes, filler and the count. Decryption writes
// the deciphered blocks less what the final block's count drops; on a bad
// final block nothing of the chunk that holds it is written, so only the
// whole chunks of deciphered data before it are out. After a failed read
// the output holds the chunks read before it (in decryption, but the one
// whose read-ahead failed, where the calling thread reads); after a failed
// write, what was written (a worker's own write may have put a later chunk
// there too). A whole run leaves the descriptors at the ends of what it
// read and wrote, as reads and writes in order do. CBC starts from a zero
// IV. The output is the same for every thread count.
// Writes to a file are handed to the disk as they go (a hint only: the
// caller's fsync decides); nothing is flushed or closed here. Every thread
// started has ended when it returns; keys, schedules and buffers are
// cleared. The schedule lives in locked pages that no core dump holds; the
// filler of the final block comes from the kernel's random source.
Outcome run(const Job& job);

// Whether an encrypted stream ends in a sound final block, judged from its
// last n bytes alone: the final block (n = 8), or in CBC the final block
// and the one before it (n = 16), whose last byte the deciphered count
// depends on. The same rule as run() applies when it reaches the end, so
// a caller can refuse a wrong pass phrase before anything is written.
bool final_block_opens(const unsigned char* tail, std::size_t n, const Key& key, Mode mode);

// The same judgement of the rest of a file, from the position of `fd` to
// its end, read from its last 8 or 16 bytes: what both programs ask of a
// file before a decryption writes anything.
enum class Tail {
    Opens,     // a sound final block
    Bad,       // no whole block, a partial one, or a final block that does not open
    Unknown,   // not a plain file, or it shrank meanwhile: run() judges it as it goes
    ReadError, // the last blocks cannot be read; `error` says why
};
Tail final_block_of(int fd, const Key& key, Mode mode, int& error);

// Whether this build and processor have the DES; OpenSSL and Fastest
// always.
bool des_available(Des d);
// The DES that a job of `d` runs: never Fastest, OpenSSL where `d` is not
// available.
Des des_in_use(Des d);
// Its name: "fastest", "openssl", "u64", "sse2", "avx2", "avx512"; des_named takes
// one back (false for any other text).
const char* des_name(Des d);
bool des_named(const char* name, Des& d);

// The threads that a job of 0 threads takes: the cores that the process
// may run on, at least 1.
unsigned default_threads();

// The key of a short pass phrase: bytes 0-7 of the zero-terminated phrase,
// zero from the terminator on, each with bit 7 set when its count of set
// bits (bit 7 included) is even and cleared when odd. Later characters do
// not count.
Key short_key(const char* phrase);
// The key of an extended pass phrase: the DES string-to-key fold of the
// whole zero-terminated phrase.
Key extended_key(const char* phrase);
// The same two into `key` where it stands (locked memory, say), with no
// copy left on the way.
void short_key(const char* phrase, Key& key);
void extended_key(const char* phrase, Key& key);

// The transform's own clear (libcrypto's) of what it held; every other
// part of the program clears its secrets with core::wipe.
void cleanse(void* p, std::size_t n);

// The name and version of the libcrypto in use, as it gives them.
const char* library_version();

} // namespace transform
