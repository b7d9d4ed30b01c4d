// The encrypted stream format, checked against computations that do not use
// the transform: published DES answers, the openssl tool over the same
// bytes, and files written by des(1) itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypt/records.h"
#include "crypt/stream_harness.h"
#include "crypt/transform_stream.h"
#include "engine/transform.h"

namespace crypt_test {
namespace {

// Published DES answers (FIPS 81's ECB example, the NBS and textbook
// vectors). Every key byte here has odd parity and is below 0x80 after bit 7
// is dropped, so the short pass phrase of the bytes without bit 7 derives
// exactly this key: the vectors run through the whole transform.
struct KnownAnswer {
    const char* key;
    const char* plain;
    const char* cipher;
};

constexpr KnownAnswer kKnownAnswers[] = {
    {"0123456789abcdef", "4e6f77206973207468652074696d6520666f7220616c6c20",
     "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "0000000000000000", "8ca64de9c1b123a7"},
    {"0123456789abcdef", "0123456789abcde7", "c95744256a5ed31d"},
};

std::string phrase_for_key(const std::string& key_hex) {
    std::string phrase;
    for (unsigned char b : from_hex(key_hex))
        phrase += static_cast<char>(b & 0x7F);
    return phrase;
}

TEST(TransformKnownAnswer, EcbBlocksMatchPublishedVectors) {
    for (const auto& v : kKnownAnswers) {
        SCOPED_TRACE(v.key + std::string(" / ") + v.plain);
        const std::string phrase = phrase_for_key(v.key);
        ASSERT_EQ(key_hex(phrase, Keys::Short), v.key);
        const Bytes plain = from_hex(v.plain);
        const Settings ecb{Mode::Ecb, Keys::Short};

        const Bytes enc = transform(plain, phrase, ecb, true);
        ASSERT_EQ(enc.size(), plain.size() + 8);
        EXPECT_EQ(to_hex(Bytes(enc.begin(), enc.end() - 8)), v.cipher);

        // The published ciphertext with the final block of a whole-block
        // plaintext deciphers to the published plaintext.
        Bytes in = from_hex(v.cipher);
        in.insert(in.end(), enc.end() - 8, enc.end());
        EXPECT_EQ(to_hex(transform(in, phrase, ecb, false)), v.plain);
    }
}

// Lengths on both sides of the block and the chunk size, and several chunks.
constexpr std::size_t kC = transform::kChunkSize;
constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, kC - 1, kC, kC + 1, 3 * kC + 5};

class TransformAgainstOpenssl : public ::testing::TestWithParam<std::tuple<Mode, std::size_t>> {};

TEST_P(TransformAgainstOpenssl, EncryptsDecryptsAndLaysOutTheFinalBlock) {
    const auto [mode, length] = GetParam();
    const Settings s{mode, Keys::Short};
    const std::string phrase = "Secret1";
    const std::string key = key_hex(phrase, Keys::Short);
    const Bytes plain = pattern(length);
    const std::size_t whole = length / 8 * 8;
    const std::size_t r = length % 8;

    const Bytes enc = transform(plain, phrase, s, true);
    ASSERT_EQ(enc.size(), whole + 8) << "L rounded up to the next multiple of 8";

    // Every block but the random last one equals DES over the whole
    // plaintext in one piece: the chunks do not show.
    const Bytes ref = openssl_des(Bytes(plain.begin(), plain.begin() + whole), key, mode, true);
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), enc.begin())) << "whole blocks differ";

    // Deciphered independently, the final block is the last r plaintext
    // bytes, 7 - r filler bytes and the count r.
    const Bytes dec = openssl_des(enc, key, mode, false);
    ASSERT_EQ(dec.size(), whole + 8);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dec.begin())) << "data bytes differ";
    EXPECT_EQ(dec.back(), r) << "count byte";

    // Both ways back: the transform's own file, and one that openssl wrote
    // with a final block of its own.
    EXPECT_EQ(transform(enc, phrase, s, false), plain);
    Bytes padded = plain;
    for (std::size_t i = r; i < 7; ++i)
        padded.push_back(static_cast<unsigned char>(0xA5 + i));
    padded.push_back(static_cast<unsigned char>(r));
    EXPECT_EQ(transform(openssl_des(padded, key, mode, true), phrase, s, false), plain);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransformAgainstOpenssl,
                         ::testing::Combine(::testing::Values(Mode::Cbc, Mode::Ecb),
                                            ::testing::ValuesIn(kLengths)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param) == Mode::Cbc ? "Cbc" : "Ecb") +
                                    std::to_string(std::get<1>(p.param));
                         });

// Files of the des(1) program: every row of the manifest decrypts to the
// plaintext it names, and a fresh encryption matches des(1)'s file in every
// byte but the random final block.
struct VectorRow {
    std::string file, mode, keykind, phrase, sha256;
    std::size_t length = 0;
};

std::vector<VectorRow> manifest() {
    std::ifstream f(std::string(QUILLOK_TEST_DATA) + "/des1/manifest.tsv");
    std::vector<VectorRow> rows;
    std::string line;
    std::getline(f, line); // header
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        VectorRow row;
        std::string length;
        std::getline(fields, row.file, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, row.mode, '\t');
        std::getline(fields, row.keykind, '\t');
        std::getline(fields, row.phrase, '\t');
        std::getline(fields, row.sha256, '\t');
        row.length = std::stoul(length);
        rows.push_back(row);
    }
    return rows;
}

TEST(TransformDes1Vectors, EveryManifestRowDecryptsAndReencrypts) {
    const std::string data = std::string(QUILLOK_TEST_DATA) + "/des1/";
    const auto rows = manifest();
    ASSERT_EQ(rows.size(), 36u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const Settings s{row.mode == "cbc" ? Mode::Cbc : Mode::Ecb,
                         row.keykind == "short" ? Keys::Short : Keys::Extended};
        const Bytes ct = read_file(data + row.file);
        const Bytes plain = read_file(data + "plain/" + std::to_string(row.length) + ".bin");

        const Bytes dec = transform(ct, row.phrase, s, false);
        EXPECT_EQ(dec.size(), row.length);
        EXPECT_EQ(sha256_hex(dec), row.sha256);

        const Bytes enc = transform(plain, row.phrase, s, true);
        ASSERT_EQ(enc.size(), ct.size());
        EXPECT_TRUE(std::equal(ct.begin(), ct.end() - 8, enc.begin()));
    }
}

TEST(TransformModes, EcbEqualBlocksAnywhereCbcChains) {
    // The same block at offset 0 and far into the third chunk.
    Bytes plain = pattern(3 * kC);
    const std::size_t far = 2 * kC + 40 * 8;
    std::copy(plain.begin(), plain.begin() + 8, plain.begin() + far);

    const Bytes ecb = transform(plain, "k", Settings{Mode::Ecb, Keys::Short}, true);
    EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 8, ecb.begin() + far));
    const Bytes cbc = transform(plain, "k", Settings{Mode::Cbc, Keys::Short}, true);
    EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 8, cbc.begin() + far));
}

// The count byte of the final block decides how much of it is data; the
// rest of the block is never examined.
TEST(TransformFinalBlock, CountByteGivesTheDataBytesOfTheLastBlock) {
    const std::string phrase = "Secret1";
    const std::string key = key_hex(phrase, Keys::Short);
    struct Case {
        std::size_t blocks; // whole blocks before the final one
        unsigned char count;
    };
    // A chunk's blocks less one put the final block at the end of a full
    // chunk; a chunk's blocks make it a chunk of its own.
    constexpr std::size_t kBlocks = kC / 8;
    for (const Case c :
         {Case{1, 0}, Case{1, 7}, Case{1, 3}, Case{kBlocks - 1, 0}, Case{kBlocks - 1, 7},
          Case{kBlocks, 0}, Case{kBlocks, 7}, Case{0, 7}, Case{0, 0}}) {
        for (Mode mode : {Mode::Cbc, Mode::Ecb}) {
            SCOPED_TRACE(::testing::Message() << "blocks " << c.blocks << " count " << int(c.count)
                                              << (mode == Mode::Cbc ? " cbc" : " ecb"));
            Bytes plain = pattern((c.blocks + 1) * 8);
            plain.back() = c.count;
            const Bytes out = transform(openssl_des(plain, key, mode, true), phrase,
                                        Settings{mode, Keys::Short}, false);
            const std::size_t expect = c.blocks * 8 + c.count;
            ASSERT_EQ(out.size(), expect);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
        }
    }
}

} // namespace
} // namespace crypt_test
