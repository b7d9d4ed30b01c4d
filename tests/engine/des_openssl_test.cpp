// The bitsliced DES against OpenSSL's: random keys and blocks, the weak and
// semi-weak keys, the parity bits, CBC decryption in one call and in
// pieces, and numbers of blocks on both sides of each width's batch.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "des_support.h"
#include "engine/des/des.h"
#include "engine/des/detail.h"

namespace des_test {
namespace {

using des::Direction;
using des::Width;

class DesWidth : public ::testing::TestWithParam<Width> {};

Bytes ecb(Width w, const Bytes& key, Bytes data, Direction d) {
    des::Schedule s;
    des::expand_key(key.data(), s);
    des::ecb(w, s, d, data.data(), data.size() / 8);
    return data;
}

Bytes cbc_decrypt(Width w, const Bytes& key, Bytes data, Bytes& iv) {
    des::Schedule s;
    des::expand_key(key.data(), s);
    des::cbc_decrypt(w, s, data.data(), data.size() / 8, iv.data());
    return data;
}

// The four weak keys and the twelve semi-weak ones, with their parity.
const std::vector<Bytes> kWeakKeys = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

TEST_P(DesWidth, EcbMatchesOpenSslOnRandomKeysAndBlocks) {
    std::mt19937_64 rng(23);
    std::vector<Bytes> keys = kWeakKeys;
    for (int i = 0; i < 24; ++i)
        keys.push_back(random_bytes(rng, 8));
    // More blocks than two batches of the widest width, not a whole number
    // of any.
    const std::size_t blocks = 2 * 512 + 37;
    for (const Bytes& key : keys) {
        const Bytes plain = random_bytes(rng, blocks * 8);
        const Bytes want = openssl_ecb(key, plain, true);
        const Bytes got = ecb(GetParam(), key, plain, Direction::Encrypt);
        ASSERT_EQ(got, want) << "key " << ::testing::PrintToString(key);
        EXPECT_EQ(ecb(GetParam(), key, got, Direction::Decrypt), plain);
        EXPECT_EQ(ecb(GetParam(), key, plain, Direction::Decrypt), openssl_ecb(key, plain, false));
    }
}

TEST_P(DesWidth, TheParityBitsChangeNothing) {
    std::mt19937_64 rng(7);
    const Bytes plain = random_bytes(rng, 300 * 8);
    for (int i = 0; i < 8; ++i) {
        const Bytes key = random_bytes(rng, 8);
        const Bytes want = openssl_ecb(key, plain, true);
        // Each parity bit (bit 0 of a byte) flipped alone, then all of them.
        for (int flip = 0; flip <= 8; ++flip) {
            Bytes other = key;
            for (int b = 0; b < 8; ++b)
                if (flip == 8 || flip == b) other[b] ^= 1;
            EXPECT_EQ(ecb(GetParam(), other, plain, Direction::Encrypt), want) << flip;
        }
    }
}

TEST_P(DesWidth, CbcDecryptionMatchesOpenSslInOneCallAndInPieces) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 6; ++i) {
        const Bytes key = random_bytes(rng, 8);
        const Bytes iv0 = random_bytes(rng, 8);
        const std::size_t blocks = 3 * 512 + 5;
        const Bytes ct = random_bytes(rng, blocks * 8);
        const Bytes want = openssl_cbc(key, ct, iv0, false);
        Bytes iv = iv0;
        EXPECT_EQ(cbc_decrypt(GetParam(), key, ct, iv), want);
        EXPECT_EQ(iv, Bytes(ct.end() - 8, ct.end())) << "the IV left for what follows";
        // Split where a batch does not end: the IV carries the chain.
        const std::size_t cut = 8 * 201;
        iv = iv0;
        Bytes got = cbc_decrypt(GetParam(), key, Bytes(ct.begin(), ct.begin() + cut), iv);
        const Bytes rest = cbc_decrypt(GetParam(), key, Bytes(ct.begin() + cut, ct.end()), iv);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, want);
    }
}

// Counts of blocks around every width's batch (64, 128, 256, 512 blocks); the
// bytes after the last block are left alone.
TEST_P(DesWidth, EveryCountOfBlocksAroundABatch) {
    std::mt19937_64 rng(5);
    const Bytes key = random_bytes(rng, 8);
    const Bytes iv0 = random_bytes(rng, 8);
    for (std::size_t blocks : {0,   1,   2,   63,  64,  65,  127,  128,  129,  255,
                               256, 257, 383, 511, 512, 513, 1000, 1023, 1024, 1025}) {
        SCOPED_TRACE(::testing::Message() << blocks << " blocks");
        const Bytes plain = random_bytes(rng, blocks * 8);
        Bytes buffer = plain;
        buffer.insert(buffer.end(), {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5});
        des::Schedule s;
        des::expand_key(key.data(), s);
        des::ecb(GetParam(), s, Direction::Encrypt, buffer.data(), blocks);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + blocks * 8),
                  openssl_ecb(key, plain, true));
        EXPECT_EQ(Bytes(buffer.end() - 8, buffer.end()), Bytes(8, 0xA5));
        Bytes iv = iv0;
        buffer.resize(blocks * 8);
        std::copy(plain.begin(), plain.end(), buffer.begin());
        buffer.insert(buffer.end(), 8, 0xA5);
        des::cbc_decrypt(GetParam(), s, buffer.data(), blocks, iv.data());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + blocks * 8),
                  openssl_cbc(key, plain, iv0, false));
        EXPECT_EQ(Bytes(buffer.end() - 8, buffer.end()), Bytes(8, 0xA5));
    }
}

// The AVX-512 width takes its transposes in GFNI where the processor has
// it; the shifts and masks it takes elsewhere are checked here as well.
TEST(DesAvx512, BothTransposesGiveOpenSslsBytes) {
    if (!des::available(Width::Avx512)) GTEST_SKIP() << "this processor has no AVX-512";
    std::vector<bool> kinds = {false};
    if (des::detail::has_gfni()) kinds.push_back(true);
    std::mt19937_64 rng(31);
    for (bool gfni : kinds) {
        SCOPED_TRACE(gfni ? "GFNI" : "shifts and masks");
        const des::detail::Entries e = des::detail::avx512_entries(gfni);
        for (std::size_t blocks : {1, 511, 512, 513, 1537}) {
            const Bytes key = random_bytes(rng, 8);
            const Bytes iv0 = random_bytes(rng, 8);
            const Bytes plain = random_bytes(rng, blocks * 8);
            des::Schedule s;
            des::expand_key(key.data(), s);
            Bytes got = plain;
            e.ecb(s, Direction::Encrypt, got.data(), blocks);
            ASSERT_EQ(got, openssl_ecb(key, plain, true)) << blocks;
            e.ecb(s, Direction::Decrypt, got.data(), blocks);
            EXPECT_EQ(got, plain) << blocks;
            Bytes iv = iv0;
            e.cbc_decrypt(s, got.data(), blocks, iv.data());
            EXPECT_EQ(got, openssl_cbc(key, plain, iv0, false)) << blocks;
        }
    }
}

// The scalar DES of CBC encryption against DES_ncbc_encrypt: the weak and
// semi-weak keys and random ones, each parity bit flipped, lengths from
// none to past a chunk's worth of blocks, in one call and carried across
// calls cut anywhere; the IV left as OpenSSL leaves it.
TEST(DesScalarCbc, MatchesOpenSslsNcbcEncrypt) {
    std::mt19937_64 rng(41);
    std::vector<Bytes> keys = kWeakKeys;
    for (int i = 0; i < 16; ++i)
        keys.push_back(random_bytes(rng, 8));
    for (const Bytes& key : keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        const auto s = std::make_unique<des::Schedule>();
        des::expand_key(key.data(), *s);
        for (std::size_t blocks : {0, 1, 2, 3, 64, 257}) {
            const Bytes iv0 = random_bytes(rng, 8);
            const Bytes plain = random_bytes(rng, blocks * 8);
            Bytes want_iv = iv0;
            const Bytes want = openssl_ncbc_encrypt(key, plain, want_iv);
            Bytes got = plain;
            Bytes iv = iv0;
            des::cbc_encrypt(*s, got.data(), blocks, iv.data());
            ASSERT_EQ(got, want) << blocks << " blocks";
            EXPECT_EQ(iv, want_iv) << blocks << " blocks";
        }
    }
    // A key's parity bits change nothing; a cut anywhere carries the chain.
    const Bytes key = random_bytes(rng, 8);
    const Bytes iv0 = random_bytes(rng, 8);
    const Bytes plain = random_bytes(rng, 40000 * 8);
    Bytes want_iv = iv0;
    const Bytes want = openssl_ncbc_encrypt(key, plain, want_iv);
    for (int flip = 0; flip <= 8; ++flip) {
        Bytes other = key;
        for (int b = 0; b < 8; ++b)
            if (flip == 8 || flip == b) other[b] ^= 1;
        const auto s = std::make_unique<des::Schedule>();
        des::expand_key(other.data(), *s);
        Bytes got = plain;
        Bytes iv = iv0;
        const std::size_t cut = 1 + static_cast<std::size_t>(flip) * 3001;
        des::cbc_encrypt(*s, got.data(), cut, iv.data());
        des::cbc_encrypt(*s, got.data() + cut * 8, 40000 - cut, iv.data());
        EXPECT_EQ(got, want) << "parity flip " << flip << ", cut at block " << cut;
        EXPECT_EQ(iv, want_iv);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, DesWidth, ::testing::ValuesIn(widths_to_test()), width_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DesWidth);

} // namespace
} // namespace des_test
