// The byte engine of the des(1) stream format and its key preparation. The
// only file of the program that speaks to OpenSSL; its DES interface is
// deprecated in 3.0 but is the one that gives des(1)'s key fold and block
// calls as they stand.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypt/transform.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace transform {

namespace {

// A chunk and one more block: a full last chunk grows by its final block.
constexpr std::size_t kChunkBufferSize = kChunkSize + kBlockSize;
// Bytes written between starts of the write-out to the disk.
constexpr std::size_t kWriteOutStretch = 8u << 20;

// The chunk as read, and the chunk as transformed. Static: nothing is
// allocated on the way of a file.
unsigned char InputBuffer[kChunkBufferSize];
unsigned char OutputBuffer[kChunkBufferSize];

// One run: the job, the key schedule, the chaining value and the write-out.
class Run {
  public:
    explicit Run(const Job& job) : job_(job) {
        DES_cblock key;
        std::memcpy(key, job.key.data(), kBlockSize);
        // Unchecked: the short key carries its parity in bit 7, not bit 0,
        // and weak keys are the user's to choose.
        DES_set_key_unchecked(&key, &schedule_);
        OPENSSL_cleanse(key, sizeof key);
    }
    ~Run() {
        OPENSSL_cleanse(&schedule_, sizeof schedule_);
        OPENSSL_cleanse(iv_, sizeof iv_);
        OPENSSL_cleanse(InputBuffer, sizeof InputBuffer);
        OPENSSL_cleanse(OutputBuffer, sizeof OutputBuffer);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Outcome encrypt();
    Outcome decrypt();

  private:
    bool read_chunk(std::size_t& n);
    bool write_chunk(std::size_t n);
    void cipher_chunk(std::size_t n, int enc);
    Outcome failed(Result r, int error) const { return {r, error}; }

    const Job& job_;
    DES_key_schedule schedule_{};
    DES_cblock iv_ = {0};
    std::uint64_t read_ = 0;
    std::size_t unsent_ = 0; // bytes written since the write-out was last started
    int error_ = 0;
};

// Up to one chunk into InputBuffer: as many reads as it takes, so that a
// pipe's short reads do not show; a chunk is short only at the end.
bool Run::read_chunk(std::size_t& n) {
    n = 0;
    while (n < kChunkSize) {
        const ssize_t r = ::read(job_.in, InputBuffer + n, kChunkSize - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error_ = errno;
            return false;
        }
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    read_ += n;
    if (job_.progress) job_.progress(read_);
    return true;
}

// All n bytes of OutputBuffer, however many writes that takes. The result
// must be on the disk before the caller gives up the original, and the
// kernel would hold it in memory until that flush, which would then wait
// for the whole file after the cipher is done; starting the write-out of
// each written stretch at once lets the disk work while the cipher does.
bool Run::write_chunk(std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const ssize_t w = ::write(job_.out, OutputBuffer + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    unsent_ += n;
    if (unsent_ >= kWriteOutStretch) {
        unsent_ = 0;
        (void)sync_file_range(job_.out, 0, 0, SYNC_FILE_RANGE_WRITE); // nothing on a pipe
    }
    return true;
}

// One chunk of n bytes (a multiple of 8) from InputBuffer into OutputBuffer.
// DES_cbc_encrypt leaves the IV as it was, so the chaining value is carried
// here: the last ciphertext block, which is the output when encrypting and
// the input when decrypting. It is taken now, before the read-ahead of the
// decryption overwrites the input buffer.
void Run::cipher_chunk(std::size_t n, int enc) {
    if (job_.mode == Mode::Ecb) {
        for (std::size_t off = 0; off < n; off += kBlockSize)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(InputBuffer + off),
                            reinterpret_cast<DES_cblock*>(OutputBuffer + off), &schedule_, enc);
        return;
    }
    DES_cbc_encrypt(InputBuffer, OutputBuffer, static_cast<long>(n), &schedule_, &iv_, enc);
    if (n >= kBlockSize) {
        const unsigned char* last =
            (enc == DES_ENCRYPT ? OutputBuffer : InputBuffer) + n - kBlockSize;
        std::memcpy(iv_, last, kBlockSize);
    }
}

Outcome Run::encrypt() {
    for (;;) {
        std::size_t n = 0;
        if (!read_chunk(n)) return failed(Result::ReadError, error_);
        // A full chunk that ends the input exactly is followed by an empty
        // last chunk, which becomes the final block by itself.
        const bool last = n < kChunkSize;
        if (last) {
            // The final block: the last n mod 8 bytes, filler, and the
            // count. The filler is never examined, so the time-seeded
            // generator of des(1) serves.
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            const std::size_t r = n % kBlockSize;
            for (std::size_t i = r; i < kBlockSize - 1; ++i)
                InputBuffer[n++] = static_cast<unsigned char>(std::rand());
            InputBuffer[n++] = static_cast<unsigned char>(r);
        }
        cipher_chunk(n, DES_ENCRYPT);
        if (!write_chunk(n)) return failed(Result::WriteError, error_);
        if (last) return {};
    }
}

Outcome Run::decrypt() {
    std::size_t n = 0;
    if (!read_chunk(n)) return failed(Result::ReadError, error_);
    for (;;) {
        // Only the last chunk can be short; one that is not whole blocks
        // was not written by this transform and has no final block to trust.
        if (n % kBlockSize != 0) return failed(Result::BadFinalBlock, 0);
        cipher_chunk(n, DES_DECRYPT);
        // Read ahead: only an empty next chunk shows that this one holds
        // the final block.
        std::size_t m = 0;
        if (!read_chunk(m)) return failed(Result::ReadError, error_);
        if (m == 0) {
            if (n == 0) return failed(Result::BadFinalBlock, 0); // an empty input
            const auto count = static_cast<signed char>(OutputBuffer[n - 1]);
            if (count < 0 || count >= static_cast<signed char>(kBlockSize))
                return failed(Result::BadFinalBlock, 0);
            n = n - kBlockSize + static_cast<std::size_t>(count);
        }
        if (!write_chunk(n)) return failed(Result::WriteError, error_);
        if (m == 0) return {};
        n = m;
    }
}

} // namespace

Outcome run(const Job& job) {
    Run r(job);
    return job.operation == Operation::Encrypt ? r.encrypt() : r.decrypt();
}

Key short_key(const char* phrase) {
    // The parity rule counts all eight bits, so a zero byte (every position
    // from the terminator on) is 0x80.
    Key key{};
    bool ended = false;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const auto b =
            ended ? static_cast<unsigned char>(0) : static_cast<unsigned char>(phrase[i]);
        ended = b == 0;
        key[i] = std::popcount(b) % 2 != 0 ? static_cast<unsigned char>(b & 0x7F)
                                           : static_cast<unsigned char>(b | 0x80);
    }
    return key;
}

Key extended_key(const char* phrase) {
    DES_cblock k;
    DES_string_to_key(phrase, &k);
    Key key;
    std::memcpy(key.data(), k, kBlockSize);
    OPENSSL_cleanse(k, sizeof k);
    return key;
}

void cleanse(void* p, std::size_t n) {
    OPENSSL_cleanse(p, n);
}

const char* library_version() {
    return OpenSSL_version(OPENSSL_VERSION);
}

} // namespace transform
