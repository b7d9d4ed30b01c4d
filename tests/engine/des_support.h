// What the tests of the bitsliced DES share: the widths to test, random
// bytes, and OpenSSL's DES over many blocks as the reference.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/des/des.h"

namespace des_test {

using Bytes = std::vector<unsigned char>;

// The widths that this processor runs; only the one that QUILLOK_DES names
// when it names a width (u64, sse2, avx2, avx512; openssl: all of them, each
// checked against OpenSSL's). Any other name fails the run.
std::vector<des::Width> widths_to_test();

// The test's name of a width, for parameterised tests.
std::string width_name(const ::testing::TestParamInfo<des::Width>& p);

Bytes random_bytes(std::mt19937_64& rng, std::size_t n);

// OpenSSL's DES_ecb_encrypt block by block.
Bytes openssl_ecb(const Bytes& key, const Bytes& data, bool encrypt);
// OpenSSL's DES_cbc_encrypt over all the blocks.
Bytes openssl_cbc(const Bytes& key, const Bytes& data, const Bytes& iv, bool encrypt);

// OpenSSL's DES_ncbc_encrypt over all the blocks, the IV updated to the
// last ciphertext block as it leaves it.
Bytes openssl_ncbc_encrypt(const Bytes& key, const Bytes& data, Bytes& iv);

} // namespace des_test
