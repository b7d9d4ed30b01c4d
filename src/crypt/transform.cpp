// The des(1) stream transform and its key preparation. The only file of the
// program that speaks to OpenSSL; its DES interface is deprecated in 3.0 but
// is the one that gives des(1)'s key fold and block calls as they stand.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypt/transform.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kit/popup.h"
#include "settings/config.h"
#include "shell/shell.h"

char PassPhrase[kPassPhraseSize] = {};
std::FILE* InputStream = nullptr;
std::FILE* OutputStream = nullptr;

namespace {

// The chunk as read, and the chunk as transformed. Static: nothing is
// allocated on the way of a file.
unsigned char InputBuffer[kChunkBufferSize];
unsigned char OutputBuffer[kChunkBufferSize];

// The progress message goes first, so that the error stands alone.
[[noreturn]] void fail(std::int16_t code) {
    kit::message_nowait(nullptr, -1, -1, -1, -1, 0x1B, kit::Border::Plain);
    fatal_error(code);
}

// Up to one chunk into InputBuffer. fread stops short only at the end of
// the input or on an error, so a short chunk is the last one.
std::size_t read_chunk() {
    const std::size_t n = std::fread(InputBuffer, 1, kChunkSize, InputStream);
    if (std::ferror(InputStream) != 0) fail(5);
    return n;
}

// Bytes written since the output was last handed to the disk.
std::size_t unsent = 0;

// The result must be on the disk before the selected file is given up, and
// the kernel would hold it in memory until that flush, which then waits
// for the whole file after the cipher is done. Starting the write-out of
// each written stretch at once lets the disk work while the cipher does.
// Only a hint: on a stream that is not a file it does nothing.
void send_to_disk() {
    constexpr std::size_t kStretch = 8u << 20;
    if (unsent < kStretch) return;
    unsent = 0;
    if (std::fflush(OutputStream) != 0) fail(6);
    (void)sync_file_range(fileno(OutputStream), 0, 0, SYNC_FILE_RANGE_WRITE);
}

// All n bytes of OutputBuffer, however many writes that takes.
void write_chunk(std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        const std::size_t w = std::fwrite(OutputBuffer + done, 1, n - done, OutputStream);
        if (w == 0 || std::ferror(OutputStream) != 0) fail(6);
        done += w;
    }
    unsent += n;
    send_to_disk();
}

// The first half of the progress bar: bytes read against the input's size.
// The copy back moves the second half.
class Progress {
  public:
    explicit Progress(std::FILE* in) {
        struct stat st {};
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    void advance(std::size_t n) {
        done_ += n;
        unsigned permille = kHalf;
        if (size_ != 0 && done_ < size_)
            permille =
                static_cast<unsigned>(static_cast<double>(kHalf) * static_cast<double>(done_) /
                                      static_cast<double>(size_));
        // The kit limits redraws itself; a call per visible step is enough.
        if (permille == shown_) return;
        shown_ = permille;
        kit::message_progress(permille);
    }

  private:
    static constexpr unsigned kHalf = 500;
    std::uint64_t size_ = 0; // 0: unknown or empty, shown as half done
    std::uint64_t done_ = 0;
    unsigned shown_ = ~0u;
};

// One chunk of n bytes (a multiple of 8) from InputBuffer into OutputBuffer.
// DES_cbc_encrypt leaves the IV as it was, so the chaining value is carried
// here: the last ciphertext block, which is the output when encrypting and
// the input when decrypting. It is taken now, before the read-ahead of the
// decryption overwrites the input buffer.
void cipher_chunk(std::size_t n, DES_key_schedule& schedule, DES_cblock& iv, bool ecb, int enc) {
    if (ecb) {
        for (std::size_t off = 0; off < n; off += kBlockSize)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(InputBuffer + off),
                            reinterpret_cast<DES_cblock*>(OutputBuffer + off), &schedule, enc);
        return;
    }
    DES_cbc_encrypt(InputBuffer, OutputBuffer, static_cast<long>(n), &schedule, &iv, enc);
    if (n >= kBlockSize) {
        const unsigned char* last =
            (enc == DES_ENCRYPT ? OutputBuffer : InputBuffer) + n - kBlockSize;
        std::memcpy(iv, last, kBlockSize);
    }
}

void encrypt_stream(DES_key_schedule& schedule, DES_cblock& iv, bool ecb, Progress& progress) {
    for (;;) {
        std::size_t n = read_chunk();
        progress.advance(n);
        // A full chunk that ends the input exactly leaves the end-of-file
        // indicator clear; the next read then gives an empty last chunk,
        // which becomes the final block by itself.
        const bool last = std::feof(InputStream) != 0 || n < kChunkSize;
        if (last) {
            // The final block: the last n mod 8 bytes, random filler, and
            // the count. A full chunk grows into the buffer's spare block.
            std::srand(static_cast<unsigned>(std::time(nullptr)));
            const std::size_t r = n % kBlockSize;
            for (std::size_t i = r; i < kBlockSize - 1; ++i)
                InputBuffer[n++] = static_cast<unsigned char>(std::rand());
            InputBuffer[n++] = static_cast<unsigned char>(r);
        }
        cipher_chunk(n, schedule, iv, ecb, DES_ENCRYPT);
        write_chunk(n);
        if (last) return;
    }
}

void decrypt_stream(DES_key_schedule& schedule, DES_cblock& iv, bool ecb, Progress& progress) {
    std::size_t n = read_chunk();
    progress.advance(n);
    for (;;) {
        // Only the last chunk can be short; one that is not whole blocks
        // was not written by this transform and has no final block to trust.
        if (n % kBlockSize != 0) fail(7);
        cipher_chunk(n, schedule, iv, ecb, DES_DECRYPT);
        // Read ahead: only an empty next chunk shows that this one holds the
        // final block.
        const std::size_t m = read_chunk();
        progress.advance(m);
        if (m == 0) {
            if (n == 0) fail(7); // an empty input has no final block
            const auto count = static_cast<signed char>(OutputBuffer[n - 1]);
            if (count < 0 || count >= static_cast<signed char>(kBlockSize)) fail(7);
            n = n - kBlockSize + static_cast<std::size_t>(count);
        }
        write_chunk(n);
        if (m == 0) return;
        n = m;
    }
}

} // namespace

void derive_key(unsigned char key[kBlockSize]) {
    if (ConfigRecord.KeyLength != 0) {
        // The phrase is a string of at most 1024 characters; the last byte is
        // its terminator even if the buffer was filled to the brim.
        PassPhrase[kPassPhraseSize - 1] = '\0';
        DES_string_to_key(PassPhrase, reinterpret_cast<DES_cblock*>(key));
        return;
    }
    // Short: the parity rule counts all eight bits, so a zero byte (every
    // position from the terminator on, whatever the buffer held) is 0x80.
    bool ended = false;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const auto b =
            ended ? static_cast<unsigned char>(0) : static_cast<unsigned char>(PassPhrase[i]);
        ended = b == 0;
        key[i] = std::popcount(b) % 2 != 0 ? static_cast<unsigned char>(b & 0x7F)
                                           : static_cast<unsigned char>(b | 0x80);
    }
}

int transform_stream() {
    DES_cblock key;
    DES_key_schedule schedule;
    DES_cblock iv = {0};

    derive_key(key);
    // Unchecked: the short key carries its parity in bit 7, not bit 0, and
    // weak keys are the user's to choose.
    DES_set_key_unchecked(&key, &schedule);
    // From here on only the schedule holds the key. OPENSSL_cleanse is a
    // clear that the compiler cannot leave out as a dead store.
    OPENSSL_cleanse(PassPhrase, sizeof PassPhrase);
    OPENSSL_cleanse(key, sizeof key);

    unsent = 0;
    const bool ecb = ConfigRecord.EncType != 0;
    Progress progress(InputStream);
    if (Direction == 1)
        encrypt_stream(schedule, iv, ecb, progress);
    else
        decrypt_stream(schedule, iv, ecb, progress);

    // Data buffered in the stream is the transform's output too: a write
    // that fails at the flush fails here, before the result is trusted.
    if (std::fflush(OutputStream) != 0) fail(6);

    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(InputBuffer, sizeof InputBuffer);
    OPENSSL_cleanse(OutputBuffer, sizeof OutputBuffer);
    return 0;
}
