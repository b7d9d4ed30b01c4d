// The transform test harness; see transform_harness.h.
#include "engine/transform_harness.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/transform.h"

namespace engine_test {

namespace fs = std::filesystem;

// An empty file gives an empty vector; only a file that cannot be opened throws.
Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

Bytes pattern(std::size_t length) {
    Bytes b(length);
    // Byte 0 is 3, byte 36 is 255 and byte 37 wraps from 262 to 6. The sequence repeats after 256
    // bytes.
    for (std::size_t i = 0; i < length; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
    return b;
}

Bytes from_hex(const std::string& hex) {
    Bytes b;
    // Testing i + 1 keeps the unsigned size from wrapping on an empty string and leaves out an odd
    // last digit: "0aff" gives 10 and 255, and so does "0aff3".
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string to_hex(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : data) {
        // High half first, so 0x1e becomes "1e" and from_hex reads it back unchanged.
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string sha256_hex(const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // md has room for the longest digest; len comes back as 32 for SHA-256, so only those bytes
    // are turned into 64 digits.
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return to_hex(Bytes(md, md + len));
}

// The descriptors are only passed on: the caller opens them, keeps them open during the run and
// closes them. The progress callback starts empty, and a caller that wants one sets it on the
// returned job.
transform::Job job_for(int in, int out, const std::string& phrase, Settings s, bool encrypt,
                       unsigned threads, transform::Des des) {
    return {
        .in = in,
        .out = out,
        .key = s.keys == Keys::Short ? transform::short_key(phrase.c_str())
                                     : transform::extended_key(phrase.c_str()),
        .mode = s.mode == Mode::Cbc ? transform::Mode::Cbc : transform::Mode::Ecb,
        .operation = encrypt ? transform::Operation::Encrypt : transform::Operation::Decrypt,
        .progress = {},
        .threads = threads,
        .des = des,
    };
}

transform::Outcome transform_file(const fs::path& in, const fs::path& out,
                                  const std::string& phrase, Settings s, bool encrypt,
                                  unsigned threads, transform::Des des) {
    const int i = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (i < 0 || o < 0)
        throw std::runtime_error("cannot open " + in.string() + " or " + out.string());
    // The outcome is kept until both descriptors are closed and is returned even when it is not
    // Done, so judging it is left to the caller.
    const transform::Outcome outcome =
        transform::run(job_for(i, o, phrase, s, encrypt, threads, des));
    close(i);
    close(o);
    return outcome;
}

Bytes transform(const Bytes& input, const std::string& phrase, Settings s, bool encrypt,
                unsigned threads, transform::Des des) {
    ScratchDir dir;
    write_file(dir.path("in"), input);
    const transform::Outcome o =
        transform_file(dir.path("in"), dir.path("out"), phrase, s, encrypt, threads, des);
    // EXPECT rather than ASSERT, as this function returns a value; after a failure the output is
    // still read, before dir goes out of scope and removes it.
    EXPECT_EQ(o.result, transform::Result::Done) << "error " << o.error;
    return read_file(dir.path("out"));
}

::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
    // With both ends given, the comparison stops at the shorter range. If got is the first 3 bytes
    // of a 5-byte want, g is at its end but w is not, so the difference is reported at byte 3.
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (g == got.end() && w == want.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                         << ", first difference at byte " << (g - got.begin());
}

std::string engine_key_hex(const std::string& phrase, Keys keys) {
    const transform::Key key = keys == Keys::Short ? transform::short_key(phrase.c_str())
                                                   : transform::extended_key(phrase.c_str());
    return to_hex(Bytes(key.begin(), key.end()));
}

void leave_no_room_for_the_ring(long room) {
    std::ifstream status("/proc/self/status");
    std::string line;
    long kb = 0;
    // The number follows the 7 characters of "VmSize:"; stol skips the blanks before it and stops
    // at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) kb = std::stol(line.substr(7));
    rlimit l{};
    // The limit is in bytes, the sum in KiB: 10000 in use and a room of 500 give 10752000. The
    // hard limit drops too, so an unprivileged process cannot raise it again.
    l.rlim_cur = l.rlim_max = static_cast<rlim_t>(kb + room) * 1024;
    setrlimit(RLIMIT_AS, &l);
}

Bytes openssl_des(const Bytes& data, const std::string& key, Mode mode, bool encrypt) {
    ScratchDir dir;
    write_file(dir.path("in"), data);
    // Single DES is in OpenSSL's legacy provider, and naming one provider stops the default from
    // loading by itself, so both are named. With -nopad, data that is not a multiple of 8 bytes
    // makes the command fail, and this function throws.
    const std::string cmd =
        std::string("openssl enc ") + (mode == Mode::Cbc ? "-des-cbc" : "-des-ecb") +
        (encrypt ? "" : " -d") + " -nopad -K " + key +
        (mode == Mode::Cbc ? " -iv 0000000000000000" : "") +
        " -provider legacy -provider default -in " + dir.path("in") + " -out " + dir.path("out");
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    return read_file(dir.path("out"));
}

std::vector<transform::Des> des_to_test() {
    using transform::Des;
    // Fastest stands here for no restriction, and stays when the variable is unset or empty.
    transform::Des chosen = Des::Fastest;
    const char* name = std::getenv("QUILLOK_DES");
    if (name != nullptr && *name != '\0' && !transform::des_named(name, chosen))
        ADD_FAILURE() << "QUILLOK_DES names no DES: " << name;
    std::vector<Des> out;
    // Fastest is not in the list, since it is a way of choosing. With "u64" named, only Des::U64
    // can pass, and only if it is available here.
    for (Des d : {Des::OpenSsl, Des::U64, Des::Sse2, Des::Avx2, Des::Avx512})
        if (transform::des_available(d) && (chosen == Des::Fastest || chosen == d))
            out.push_back(d);
    return out;
}

} // namespace engine_test
