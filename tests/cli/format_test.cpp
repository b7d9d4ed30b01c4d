// The bytes of the command line against des(1) and openssl enc: every
// operation (-e, -d, -E, -D) in both modes, through files and through
// pipes, for lengths on both sides of a block and of the 8192-byte chunk.
// Encryption matches des(1)'s file in all but the final block (its filler
// is random) and deciphers with openssl enc; decryption gives back the
// plain text of des(1)'s file and of openssl enc's.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "cli/runner.h"

namespace {

using clitest::Result;

enum class Io { File, Pipe };

struct Case {
    char op; // e, d, E, D
    bool ecb;
    Io io;
    int length;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '-' << c.op << (c.ecb ? " -b" : "") << (c.io == Io::File ? " file " : " pipe ")
        << c.length;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    return std::string(std::isupper(static_cast<unsigned char>(c.op)) ? "ext_" : "short_") +
           (std::tolower(static_cast<unsigned char>(c.op)) == 'e' ? "encrypt_" : "decrypt_") +
           (c.ecb ? "ecb_" : "cbc_") + (c.io == Io::File ? "file_" : "pipe_") +
           std::to_string(c.length);
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (char op : {'e', 'd', 'E', 'D'})
        for (bool ecb : {false, true})
            for (Io io : {Io::File, Io::Pipe})
                for (int length : {0, 1, 7, 8, 9, 8191, 8192, 8193, 20000})
                    cases.push_back({op, ecb, io, length});
    return cases;
}

class Format : public ::testing::TestWithParam<Case> {
  protected:
    // The des(1) vector of this case.
    clitest::Vector vector() const {
        const Case& c = GetParam();
        const bool extended = std::isupper(static_cast<unsigned char>(c.op)) != 0;
        for (const clitest::Vector& v : clitest::vectors())
            if (v.length == c.length && v.ecb == c.ecb && v.extended == extended) return v;
        ADD_FAILURE() << "no des(1) vector for this case";
        return {};
    }

    std::string key_hex(const clitest::Vector& v) const {
        return v.extended ? clitest::extended_key_hex(v.phrase) : clitest::short_key_hex(v.phrase);
    }

    // The program over `input`, through files or pipes; its output.
    std::string transform(const std::string& input, const clitest::Vector& v) {
        const Case& c = GetParam();
        std::vector<std::string> argv = {clitest::exe(), std::string("-") + c.op, "-k", v.phrase};
        if (c.ecb) argv.push_back("-b");
        Result r;
        if (c.io == Io::File) {
            clitest::write_file(dir.path("in"), input);
            argv.insert(argv.end(), {dir.path("in"), dir.path("out")});
            r = clitest::run({.argv = argv});
            EXPECT_TRUE(r.out.empty());
            r.out = clitest::read_file(dir.path("out"));
        } else {
            r = clitest::run({.argv = argv, .stdin_pipe = true, .input = input});
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(clitest::names_starting(dir.dir(), ".quillok-").empty());
        return r.out;
    }

    clitest::TempDir dir;
};

TEST_P(Format, MatchesDes1AndOpenssl) {
    const Case& c = GetParam();
    const clitest::Vector v = vector();
    const std::string plain = clitest::plain_vector(c.length);
    const std::string des1 = clitest::read_file(clitest::vector_dir() + "/" + v.file);
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(c.length));
    const std::string key = key_hex(v);

    if (std::tolower(static_cast<unsigned char>(c.op)) == 'e') {
        const std::string cipher = transform(plain, v);
        ASSERT_EQ(cipher.size(), (plain.size() / 8 + 1) * 8);
        ASSERT_EQ(cipher.size(), des1.size());
        EXPECT_TRUE(cipher.compare(0, cipher.size() - 8, des1, 0, des1.size() - 8) == 0)
            << "differs from des(1) before the final block";
        EXPECT_TRUE(clitest::openssl_decrypt(c.ecb, key, cipher) == plain)
            << "openssl enc -d does not give the plain text back";
    } else {
        EXPECT_TRUE(transform(des1, v) == plain) << "des(1)'s file";
        EXPECT_TRUE(transform(clitest::openssl_encrypt(c.ecb, key, plain), v) == plain)
            << "openssl enc's file";
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, Format, ::testing::ValuesIn(all_cases()), case_name);

// -h takes the key bytes as they are: what openssl enc -K takes, both ways.
TEST(HexKey, IsTheKeyOfOpensslEnc) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(8193);
    const std::string key = clitest::short_key_hex("Secret1");
    clitest::write_file(dir.path("plain"), plain);
    Result r = clitest::quillok({"-e", "-h", key, dir.path("plain"), dir.path("enc")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::openssl_decrypt(false, key, clitest::read_file(dir.path("enc"))) == plain);
    // The same key as the pass phrase gives.
    r = clitest::quillok({"-d", "-k", "Secret1", dir.path("enc"), dir.path("dec")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::read_file(dir.path("dec")) == plain);
    // Upper-case digits, ECB, from openssl's file.
    std::string upper = "0123456789ABCDEF";
    clitest::write_file(dir.path("ossl"), clitest::openssl_encrypt(true, upper, plain));
    r = clitest::quillok({"-d", "-b", "-h", upper, dir.path("ossl"), dir.path("dec2")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(clitest::read_file(dir.path("dec2")) == plain);
}

// The thread count changes how the work is spread, never the bytes: ECB
// across several chunks, the same with one thread and with five, and
// openssl enc reads it.
TEST(Threads, GiveTheSameBytes) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(20000) + std::string(800000, 'x');
    const std::string key = clitest::short_key_hex("Secret1");
    clitest::write_file(dir.path("plain"), plain);
    for (const char* threads : {"1", "5"}) {
        SCOPED_TRACE(threads);
        const Result r = clitest::quillok(
            {"-e", "-b", "-h", key, "--threads", threads, dir.path("plain"), dir.path(threads)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(clitest::openssl_decrypt(true, key, clitest::read_file(dir.path(threads))) ==
                    plain);
    }
    const std::string one = clitest::read_file(dir.path("1")),
                      five = clitest::read_file(dir.path("5"));
    ASSERT_EQ(one.size(), five.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end() - 8, five.begin()))
        << "all but the random final block";
}

} // namespace
