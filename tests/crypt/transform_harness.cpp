// The transform test harness; see transform_harness.h.
#include "crypt/transform_harness.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "crypt/transform.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "settings/config.h"
#include "shell/shell.h"

namespace crypt_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six X's in place, so tmpl holds the directory's real name only after
    // the call.
    std::string tmpl = (fs::temp_directory_path() / "quillok-crypt-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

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

// Byte i is 7i + 3 modulo 256: 3, 10, 17, 24 and so on. As 7 is odd, no value repeats within 256
// bytes; then the sequence starts again.
Bytes pattern(std::size_t length) {
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + 3) % 256);
    return b;
}

Bytes from_hex(const std::string& hex) {
    Bytes b;
    // A last odd digit is dropped: "0aff3" gives 0x0a and 0xff.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string to_hex(const Bytes& data) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : data) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string sha256_hex(const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest failed");
    return to_hex(Bytes(md, md + len));
}

// Phrase and settings reach the cipher through globals. Clearing the whole buffer first removes
// the rest of an earlier phrase and ends a shorter one with zeros; a phrase that fills the buffer
// is cut there and has no terminator.
void prepare(const std::string& phrase, Settings s, bool encrypt) {
    std::memset(PassPhrase, 0, sizeof PassPhrase);
    std::memcpy(PassPhrase, phrase.data(), std::min(phrase.size(), sizeof PassPhrase));
    ConfigRecord.EncType = static_cast<std::int16_t>(s.mode);
    ConfigRecord.KeyLength = static_cast<std::int16_t>(s.keys);
    Direction = encrypt ? 1 : 0;
}

void transform_streams(std::FILE* in, std::FILE* out, const std::string& phrase, Settings s,
                       bool encrypt) {
    InputStream = in;
    OutputStream = out;
    prepare(phrase, s, encrypt);
    transform_stream();
    // The caller still owns and closes both streams, so the globals must not keep pointing at
    // them.
    InputStream = OutputStream = nullptr;
}

void transform_file(const fs::path& in, const fs::path& out, const std::string& phrase, Settings s,
                    bool encrypt) {
    std::FILE* i = std::fopen(in.c_str(), "rb+");
    // The two paths must differ: this open empties the output before any input is read.
    std::FILE* o = std::fopen(out.c_str(), "wb+");
    if (i == nullptr || o == nullptr) throw std::runtime_error("fopen failed");
    transform_streams(i, o, phrase, s, encrypt);
    // Closing flushes the output, which transform() then reads back by name.
    std::fclose(i);
    std::fclose(o);
}

Bytes transform(const Bytes& input, const std::string& phrase, Settings s, bool encrypt) {
    ScratchDir dir;
    write_file(dir.path("in"), input);
    transform_file(dir.path("in"), dir.path("out"), phrase, s, encrypt);
    return read_file(dir.path("out"));
}

std::string key_hex(const std::string& phrase, Keys keys) {
    // derive_key is handed just the output array, so the phrase and key length must be in the
    // globals first.
    prepare(phrase, Settings{Mode::Cbc, keys}, true);
    unsigned char key[kBlockSize];
    derive_key(key);
    return to_hex(Bytes(key, key + kBlockSize));
}

Bytes openssl_des(const Bytes& data, const std::string& key, Mode mode, bool encrypt) {
    ScratchDir dir;
    write_file(dir.path("in"), data);
    // With -nopad the output is as long as the input, which must be whole 8-byte blocks. Single
    // DES sits in OpenSSL's legacy provider, and naming one provider stops the default from
    // loading by itself, so both are named.
    const std::string cmd = std::string("openssl enc ") +
                            (mode == Mode::Cbc ? "-des-cbc" : "-des-ecb") + (encrypt ? "" : " -d") +
                            " -nopad -K " + key +
                            (mode == Mode::Cbc ? " -iv 0000000000000000" : "") +
                            " -provider legacy -provider default -in " + dir.path("in").string() +
                            " -out " + dir.path("out").string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    return read_file(dir.path("out"));
}

void open_headless_display() {
    // Static, because the display is handed its address and may use it after this function
    // returns.
    static kit::HeadlessBackend hb;
    hb.key(kit::kKeyEnter);
    kit::open_display(&hb);
}

} // namespace crypt_test
