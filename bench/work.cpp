// The work items that the benchmark times, each in a process of its own:
// the transform with a given number of threads, the DES limit of the same
// library on one core, and the whole in-place processing of one file.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <fcntl.h>
#include <openssl/des.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bench.h"
#include "core/secrets.h"
#include "crypt/process_file.h"
#include "crypt/records.h"
#include "crypt/transform_stream.h"
#include "engine/transform.h"
#if QUILLOK_BITSLICED_DES
#include "engine/des/des.h"
#endif
#include "kit/backend.h"
#include "kit/display.h"
#include "settings/config.h"
#include "shell/shell.h"

namespace bench {

namespace {

namespace fs = std::filesystem;
using transform::kBlockSize;

constexpr const char* kPassPhrase = "Bench42";

void set_up(bool ecb, bool encrypt) {
    ConfigRecord = Config{};
    ConfigRecord.EncType = ecb ? 1 : 0;
    ConfigRecord.KeyLength = 0;
    Direction = encrypt ? 1 : 0;
    std::strcpy(PassPhrase, kPassPhrase);
}

bool is_ecb(const std::string& mode) {
    if (mode != "cbc" && mode != "ecb") die("mode is cbc or ecb: " + mode);
    return mode == "ecb";
}

bool is_encrypt(const std::string& direction) {
    if (direction != "encrypt" && direction != "decrypt")
        die("direction is encrypt or decrypt: " + direction);
    return direction == "encrypt";
}

// The byte engine from one file into another with the given number of
// threads (0: the program's default), the key and job as transform_stream
// makes them; timed with /dev/null as the output: the cipher and the reads
// of the program, without the cost of writing a file (which the in-place
// figures have).
int transform(const std::string& in, const std::string& out, bool ecb, bool encrypt,
              unsigned threads, transform::Des des) {
    set_up(ecb, encrypt);
    const int i = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (i < 0 || o < 0) die("cannot open " + in + " or " + out);
    std::uint64_t told = 0;
    transform::Key key{};
    derive_key(key);
    const transform::Outcome r = transform::run({
        .in = i,
        .out = o,
        .key = key,
        .mode = ecb ? transform::Mode::Ecb : transform::Mode::Cbc,
        .operation = encrypt ? transform::Operation::Encrypt : transform::Operation::Decrypt,
        .progress = [&told](std::uint64_t done) { told = done; },
        .threads = threads,
        .des = des,
    });
    if (r.result != transform::Result::Done) die("the transform of " + in + " failed");
    if (close(i) != 0 || close(o) != 0) die("close failed");
    return told == fs::file_size(in) ? 0 : 1;
}

// The DES that a work item names (openssl, u64, sse2, avx2, avx512), else the one
// that QUILLOK_DES names, else the fastest.
transform::Des des_of(const std::vector<std::string>& a, std::size_t at) {
    const char* name = a.size() > at ? a[at].c_str() : std::getenv("QUILLOK_DES");
    transform::Des d = transform::Des::Fastest;
    if (name != nullptr && *name != '\0' && !transform::des_named(name, d))
        die(std::string("no DES named ") + name);
    if (!transform::des_available(d)) die(std::string("this build or processor has no ") + name);
    return d;
}

#if QUILLOK_BITSLICED_DES
// The bitsliced DES over the same buffer, in calls of 1 MiB as above.
int bitsliced_limit(transform::Des d, bool ecb, bool encrypt, std::size_t bytes) {
    const des::Width w = d == transform::Des::Avx512 ? des::Width::Avx512
                         : d == transform::Des::Avx2 ? des::Width::Avx2
                         : d == transform::Des::Sse2 ? des::Width::Sse2
                                                     : des::Width::U64;
    if (!ecb && encrypt) die("the bitsliced DES does not chain CBC encryption");
    constexpr std::size_t kBuffer = kMiB;
    auto data = std::make_unique<unsigned char[]>(kBuffer);
    for (std::size_t i = 0; i < kBuffer; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 3);
    set_up(ecb, encrypt);
    transform::Key k{};
    derive_key(k);
    const auto owned = std::make_unique<des::Schedule>();
    des::Schedule& schedule = *owned;
    des::expand_key(k.data(), schedule);
    unsigned char iv[kBlockSize] = {};
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(kBuffer, bytes - done) / kBlockSize * kBlockSize;
        if (n == 0) break;
        if (ecb)
            des::ecb(w, schedule, encrypt ? des::Direction::Encrypt : des::Direction::Decrypt,
                     data.get(), n / kBlockSize);
        else
            des::cbc_decrypt(w, schedule, data.get(), n / kBlockSize, iv);
        done += n;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBuffer; i += 4096)
        sum += data[i];
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
#endif

// The library's own speed on this machine: DES over a memory buffer, CBC in
// calls over 1 MiB at a time (the chaining value carried between calls as
// the transform does), ECB one call per block.
int des_limit(bool ecb, bool encrypt, std::size_t bytes, transform::Des d) {
#if QUILLOK_BITSLICED_DES
    if (d != transform::Des::OpenSsl) return bitsliced_limit(d, ecb, encrypt, bytes);
#else
    (void)d;
#endif
    constexpr std::size_t kBuffer = kMiB;
    auto in = std::make_unique<unsigned char[]>(kBuffer);
    auto out = std::make_unique<unsigned char[]>(kBuffer);
    for (std::size_t i = 0; i < kBuffer; ++i)
        in[i] = static_cast<unsigned char>(i * 7 + 3);

    set_up(ecb, encrypt);
    transform::Key k{};
    derive_key(k);
    DES_cblock key;
    std::memcpy(key, k.data(), kBlockSize);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    const int enc = encrypt ? DES_ENCRYPT : DES_DECRYPT;
    DES_cblock iv = {0};
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(kBuffer, bytes - done) / kBlockSize * kBlockSize;
        if (n == 0) break;
        if (ecb) {
            for (std::size_t off = 0; off < n; off += kBlockSize)
                DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(in.get() + off),
                                reinterpret_cast<DES_cblock*>(out.get() + off), &schedule, enc);
        } else {
            DES_cbc_encrypt(in.get(), out.get(), static_cast<long>(n), &schedule, &iv, enc);
            std::memcpy(iv, (encrypt ? out.get() : in.get()) + n - kBlockSize, kBlockSize);
        }
        done += n;
    }
    // The result is used, so the work cannot be left out.
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBuffer; i += 4096)
        sum += out[i];
    return sum == 0xFFFFFFFFu ? 1 : 0;
}

// The whole in-place processing of one file: process_file itself, its
// screens on a headless display scripted as a user would type (the name
// into the file selector, the pass phrase twice, Yes), the temporary file
// in the file's own directory, the program's default threads. The screens
// cost microseconds; the rest is the transform into the temporary file,
// the copy back and the flushes to the disk.
int in_place(const std::string& path, bool ecb, bool encrypt) {
    const fs::path file = fs::absolute(path);
    if (chdir(file.parent_path().c_str()) != 0) die("cannot enter " + file.parent_path().string());
    unsetenv("TMP");
    set_up(ecb, encrypt);
    PassPhrase[0] = '\0';
    kit::HeadlessBackend screen;
    screen.text(("\b\b\b" + file.filename().string() + "\r").c_str());
    screen.text((std::string(kPassPhrase) + "\r\r").c_str());
    screen.text((std::string(kPassPhrase) + "\r\r").c_str());
    screen.text("y\r");
    const std::uintmax_t before = fs::file_size(file);
    kit::open_display(&screen);
    set_process_confirm(confirm);
    process_file();
    kit::close_display();
    const std::uintmax_t after = fs::file_size(file);
    const bool sized = encrypt ? after == (before / kBlockSize + 1) * kBlockSize
                               : after + kBlockSize >= before && after < before;
    if (screen.pending() != 0 || !sized) die("process_file did not transform " + file.string());
    return 0;
}

} // namespace

std::string key_hex() {
    set_up(false, true);
    transform::Key key{};
    derive_key(key);
    core::wipe(PassPhrase, sizeof PassPhrase);
    char hex[2 * kBlockSize + 1];
    for (std::size_t i = 0; i < kBlockSize; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    return hex;
}

int work(const std::vector<std::string>& a) {
    if ((a.size() == 6 || a.size() == 7) && a[0] == "transform")
        return transform(a[1], a[2], is_ecb(a[3]), is_encrypt(a[4]),
                         static_cast<unsigned>(std::stoul(a[5])), des_of(a, 6));
    if (a.size() == 4 && a[0] == "des")
        return des_limit(is_ecb(a[1]), is_encrypt(a[2]), std::stoull(a[3]),
                         transform::Des::OpenSsl);
    if (a.size() == 5 && a[0] == "des")
        return des_limit(is_ecb(a[1]), is_encrypt(a[2]), std::stoull(a[3]), des_of(a, 4));
    if (a.size() == 4 && a[0] == "in-place") return in_place(a[1], is_ecb(a[2]), is_encrypt(a[3]));
    die("unknown work item");
}

} // namespace bench
