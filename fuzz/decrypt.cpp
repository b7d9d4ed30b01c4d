// Fuzz target: the byte engine on arbitrary input. The first byte chooses
// the mode (bit 0: ECB, else CBC), the key kind (bit 1: extended, else
// short) and the direction (bit 2: encrypt the rest and decrypt the result
// again; else decrypt the rest). The result is compared with DES of the
// same library over the whole input at once: a decryption writes the
// deciphered blocks less the 8 - count bytes that the final block drops, or
// ends with a bad final block (no final block, a partial block, or a count
// outside 0 to 7) after writing only whole chunks of deciphered data; a
// round trip gives back the input.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/des.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/transform.h"

namespace {

constexpr const char* kShortPhrase = "Secret1";
constexpr const char* kExtendedPhrase = "a much longer pass phrase of many words";
constexpr std::size_t kBlock = transform::kBlockSize;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "transform: %s\n", what);
    std::abort();
}

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    transform::Result result = transform::Result::Done;
    Bytes out;
};

// Memory files for the engine's descriptors, made once.
int memory_file(const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    check(fd >= 0, "no memory file");
    return fd;
}

Bytes contents(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    Bytes b(static_cast<std::size_t>(size));
    check(pread(fd, b.data(), b.size(), 0) == static_cast<ssize_t>(b.size()), "read back");
    return b;
}

transform::Key key_of(bool extended) {
    return extended ? transform::extended_key(kExtendedPhrase) : transform::short_key(kShortPhrase);
}

// One run of the engine from memory into memory.
Outcome transform_bytes(const Bytes& in, transform::Operation op, bool ecb, bool extended) {
    static const int in_fd = memory_file("in");
    static const int out_fd = memory_file("out");
    check(ftruncate(in_fd, 0) == 0 && ftruncate(out_fd, 0) == 0, "truncate");
    check(pwrite(in_fd, in.data(), in.size(), 0) == static_cast<ssize_t>(in.size()), "write");
    lseek(in_fd, 0, SEEK_SET);
    lseek(out_fd, 0, SEEK_SET);
    Outcome o;
    o.result = transform::run({
                                  .in = in_fd,
                                  .out = out_fd,
                                  .key = key_of(extended),
                                  .mode = ecb ? transform::Mode::Ecb : transform::Mode::Cbc,
                                  .operation = op,
                                  .progress = {},
                              })
                   .result;
    o.out = contents(out_fd);
    return o;
}

// DES of the whole input in one piece: the whole blocks deciphered.
Bytes reference_decrypt(const Bytes& in, bool ecb, bool extended) {
    const transform::Key k = key_of(extended);
    DES_cblock key;
    std::memcpy(key, k.data(), kBlock);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    const std::size_t n = in.size() / kBlock * kBlock;
    Bytes plain(n);
    if (ecb) {
        for (std::size_t off = 0; off < n; off += kBlock)
            // const_DES_cblock is not const in this OpenSSL; the call only reads it.
            DES_ecb_encrypt(
                reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(in.data() + off)),
                reinterpret_cast<DES_cblock*>(plain.data() + off), &schedule, DES_DECRYPT);
    } else if (n > 0) {
        DES_cblock iv = {0};
        DES_cbc_encrypt(in.data(), plain.data(), static_cast<long>(n), &schedule, &iv, DES_DECRYPT);
    }
    return plain;
}

bool is_prefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() &&
           (part.empty() || std::memcmp(part.data(), whole.data(), part.size()) == 0);
}

void decrypt_case(const Bytes& in, bool ecb, bool extended) {
    const Outcome o = transform_bytes(in, transform::Operation::Decrypt, ecb, extended);
    const Bytes plain = reference_decrypt(in, ecb, extended);
    check(o.result == transform::Result::Done || o.result == transform::Result::BadFinalBlock,
          "a failure other than a bad final block");
    check(is_prefix(o.out, plain), "output not deciphered input");
    const bool whole = !in.empty() && in.size() % kBlock == 0;
    const int count = whole ? static_cast<signed char>(plain.back()) : -1;
    if (whole && count >= 0 && count < static_cast<int>(kBlock)) {
        check(o.result == transform::Result::Done, "a valid final block was refused");
        check(o.out.size() == in.size() - kBlock + static_cast<std::size_t>(count),
              "output is not the whole blocks less the count");
    } else {
        check(o.result == transform::Result::BadFinalBlock,
              "input without a valid final block was accepted");
        check(o.out.size() % transform::kChunkSize == 0 && o.out.size() < in.size() + 1,
              "a partial chunk was written before the error");
    }
}

void round_trip_case(const Bytes& in, bool ecb, bool extended) {
    const Outcome enc = transform_bytes(in, transform::Operation::Encrypt, ecb, extended);
    check(enc.result == transform::Result::Done, "encryption failed");
    check(enc.out.size() == (in.size() / kBlock + 1) * kBlock, "encrypted length");
    const Outcome dec = transform_bytes(enc.out, transform::Operation::Decrypt, ecb, extended);
    check(dec.result == transform::Result::Done, "decryption of an encryption failed");
    check(dec.out == in, "round trip changed the data");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const Bytes in(data + 1, data + size);
    const bool ecb = (mode & 1) != 0, extended = (mode & 2) != 0;
    if ((mode & 4) != 0)
        round_trip_case(in, ecb, extended);
    else
        decrypt_case(in, ecb, extended);
    return 0;
}
