// The bitsliced DES on every file that the classic des(1) wrote (the test
// data's des1/): each deciphers to the plaintext and its count, and each
// block enciphers back to des(1)'s own, final block and all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "des_support.h"
#include "engine/des/des.h"
#include "engine/transform.h"

namespace des_test {
namespace {

using des::Direction;

// One row of the manifest: the ciphertext's file, its plaintext's length, and which mode and key
// derivation made it.
struct Vector {
    std::string file;
    std::size_t length = 0;
    bool cbc = false;
    bool extended = false;
    std::string phrase;
};

const std::string kData = std::string(QUILLOK_TEST_DATA) + "/des1/";

// A manifest that cannot be opened gives an empty list, which the test's check on the number of
// vectors turns into a failure.
std::vector<Vector> manifest() {
    std::ifstream in(kData + "manifest.tsv");
    std::vector<Vector> out;
    std::string line;
    std::getline(in, line); // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Vector v;
        std::string length, mode, keykind;
        std::getline(fields, v.file, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, mode, '\t');
        std::getline(fields, keykind, '\t');
        // Only a tab ends a field, so spaces in the phrase are kept.
        std::getline(fields, v.phrase, '\t');
        v.length = std::stoul(length);
        v.cbc = mode == "cbc";
        // Any word but "long" selects the short key, as any mode but "cbc" selects ECB.
        v.extended = keykind == "long";
        out.push_back(v);
    }
    return out;
}

// A file that cannot be opened reads as empty; for a ciphertext the size check catches that, as it
// expects at least 8 bytes.
Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Des1Vectors : public ::testing::TestWithParam<des::Width> {};

TEST_P(Des1Vectors, EveryFileDeciphersAndEnciphersAsDes1Did) {
    const std::vector<Vector> vectors = manifest();
    ASSERT_EQ(vectors.size(), 36u);
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.file);
        const Bytes ct = read(kData + v.file);
        const Bytes plain = read(kData + "plain/" + std::to_string(v.length) + ".bin");
        ASSERT_EQ(plain.size(), v.length);
        // There is a final block even when the length is a multiple of 8: 7 bytes give 8, 8 give
        // 16.
        ASSERT_EQ(ct.size(), (v.length / 8 + 1) * 8);
        const transform::Key key = v.extended ? transform::extended_key(v.phrase.c_str())
                                              : transform::short_key(v.phrase.c_str());
        des::Schedule s;
        des::expand_key(key.data(), s);
        Bytes d = ct;
        if (v.cbc) {
            // Zeroed anew for each file, because cbc_decrypt leaves the last ciphertext block in
            // it.
            unsigned char iv[8] = {};
            des::cbc_decrypt(GetParam(), s, d.data(), d.size() / 8, iv);
        } else {
            des::ecb(GetParam(), s, Direction::Decrypt, d.data(), d.size() / 8);
        }
        EXPECT_EQ(Bytes(d.begin(), d.begin() + static_cast<long>(v.length)), plain);
        // The last byte tells how many plaintext bytes the final block holds: 5 for a length of
        // 13, 0 for 16.
        EXPECT_EQ(d.back(), v.length % 8) << "the final block's count";
        // Back again: in CBC each block is enciphered after the XOR with
        // the ciphertext before it.
        Bytes e = d;
        // The XOR takes the blocks from ct, known beforehand, so no block waits for the one before
        // it and a single ECB call can encipher them all. The first block meets the zero IV.
        if (v.cbc)
            for (std::size_t i = 0; i < e.size(); ++i)
                e[i] ^= i < 8 ? static_cast<unsigned char>(0) : ct[i - 8];
        des::ecb(GetParam(), s, Direction::Encrypt, e.data(), e.size() / 8);
        EXPECT_EQ(e, ct);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, Des1Vectors, ::testing::ValuesIn(widths_to_test()), width_name);
// The list of widths can be empty, as when QUILLOK_DES names one this processor lacks; without
// this line GoogleTest would report that as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Des1Vectors);

} // namespace
} // namespace des_test
