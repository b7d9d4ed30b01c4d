// Fuzz target: the stream transform on arbitrary input. The first byte
// chooses the mode (bit 0: ECB, else CBC), the key kind (bit 1: extended,
// else short) and the direction (bit 2: encrypt the rest and decrypt the
// result again; else decrypt the rest). The result is compared with DES of
// the same library over the whole input at once: a decryption writes the
// deciphered blocks less the 8 - count bytes that the final block drops, or
// ends with fatal error 7 (no final block, a partial block, or a count
// outside 0 to 7) after writing only whole chunks of deciphered data; a
// round trip gives back the input. PassPhrase is all zero afterwards.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/des.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypt/transform.h"
#include "fuzz_fatal.h"
#include "settings/config.h"
#include "shell/shell.h"

namespace {

constexpr const char* kShortPhrase = "Secret1";
constexpr const char* kExtendedPhrase = "a much longer pass phrase of many words";

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "transform: %s\n", what);
    std::abort();
}

using Bytes = std::vector<std::uint8_t>;

struct Outcome {
    int fatal = 0; // the fatal error code, 0 when the transform returned
    Bytes out;
};

// One transform_stream from memory into memory, as the program runs it
// between its two open streams.
Outcome transform(const Bytes& in, std::int16_t direction, bool extended) {
    static char none[1];
    Outcome o;
    std::strcpy(PassPhrase, extended ? kExtendedPhrase : kShortPhrase);
    Direction = direction;
    std::vector<char> copy(in.begin(), in.end());
    InputStream = fmemopen(copy.empty() ? none : copy.data(), copy.size(), "r");
    char* buf = nullptr;
    std::size_t size = 0;
    OutputStream = open_memstream(&buf, &size);
    check(InputStream != nullptr && OutputStream != nullptr, "no memory streams");
    try {
        check(transform_stream() == 0, "result");
    } catch (const fuzz::Fatal& e) {
        o.fatal = e.code;
    }
    std::fclose(InputStream);
    std::fclose(OutputStream);
    InputStream = OutputStream = nullptr;
    o.out.assign(buf, buf + size);
    std::free(buf);
    for (char c : PassPhrase)
        check(c == 0, "pass phrase not cleared");
    return o;
}

// DES of the whole input in one piece: the whole blocks deciphered.
Bytes reference_decrypt(const Bytes& in, bool ecb, bool extended) {
    std::strcpy(PassPhrase, extended ? kExtendedPhrase : kShortPhrase);
    DES_cblock key;
    derive_key(key);
    std::memset(PassPhrase, 0, kPassPhraseSize);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    const std::size_t n = in.size() / kBlockSize * kBlockSize;
    Bytes plain(n);
    if (ecb) {
        for (std::size_t off = 0; off < n; off += kBlockSize)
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
    const Outcome o = transform(in, 0, extended);
    const Bytes plain = reference_decrypt(in, ecb, extended);
    check(o.fatal == 0 || o.fatal == 7, "fatal error other than 7");
    check(is_prefix(o.out, plain), "output not deciphered input");
    const bool whole = !in.empty() && in.size() % kBlockSize == 0;
    const int count = whole ? static_cast<signed char>(plain.back()) : -1;
    if (whole && count >= 0 && count < static_cast<int>(kBlockSize)) {
        check(o.fatal == 0, "a valid final block was refused");
        check(o.out.size() == in.size() - kBlockSize + static_cast<std::size_t>(count),
              "output is not the whole blocks less the count");
    } else {
        check(o.fatal == 7, "input without a valid final block was accepted");
        check(o.out.size() % kChunkSize == 0 && o.out.size() < in.size() + 1,
              "a partial chunk was written before the error");
    }
}

void round_trip_case(const Bytes& in, bool extended) {
    const Outcome enc = transform(in, 1, extended);
    check(enc.fatal == 0, "encryption failed");
    check(enc.out.size() == (in.size() / kBlockSize + 1) * kBlockSize, "encrypted length");
    const Outcome dec = transform(enc.out, 0, extended);
    check(dec.fatal == 0, "decryption of an encryption failed");
    check(dec.out == in, "round trip changed the data");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const Bytes in(data + 1, data + size);
    const bool ecb = (mode & 1) != 0, extended = (mode & 2) != 0;
    ConfigRecord = Config{};
    ConfigRecord.EncType = ecb ? 1 : 0;
    ConfigRecord.KeyLength = extended ? 1 : 0;
    if ((mode & 4) != 0)
        round_trip_case(in, extended);
    else
        decrypt_case(in, ecb, extended);
    return 0;
}
