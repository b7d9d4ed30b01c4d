// Running the byte engine on files in a scratch directory, and the
// independent computations its output is checked against: the openssl
// command line tool over the same bytes, and SHA-256. It knows the engine
// alone: no record, no screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/transform.h"
#include "support/scratch_dir.h"

namespace engine_test {

using Bytes = std::vector<unsigned char>;

enum class Mode : std::int16_t { Cbc = 0, Ecb = 1 };
enum class Keys : std::int16_t { Short = 0, Extended = 1 };

struct Settings {
    Mode mode = Mode::Cbc;
    Keys keys = Keys::Short;
};

// A fresh directory, removed with its content at the end of the scope.
using qtest::ScratchDir;

Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& data);

// The plaintext of the des(1) vectors: byte i is (i*7+3) mod 256.
Bytes pattern(std::size_t length);
Bytes from_hex(const std::string& hex);
std::string to_hex(const Bytes& data);
std::string sha256_hex(const Bytes& data);

// A scratch directory and the paths of an input and an output in it.
class TransformFiles : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::filesystem::path in = dir.path("in");
    std::filesystem::path out = dir.path("out");
};

// The byte engine's job for the phrase and settings, on the given
// descriptors; threads as the job takes them (0: the default).
transform::Job job_for(int in, int out, const std::string& phrase, Settings s, bool encrypt,
                       unsigned threads = 0, transform::Des des = transform::Des::Fastest);

// The engine from file `in` into file `out` (made anew).
transform::Outcome transform_file(const std::filesystem::path& in, const std::filesystem::path& out,
                                  const std::string& phrase, Settings s, bool encrypt,
                                  unsigned threads = 0,
                                  transform::Des des = transform::Des::Fastest);

// transform_file on a scratch copy of `input`; the output's bytes. A run
// that does not end Done is a test failure.
Bytes transform(const Bytes& input, const std::string& phrase, Settings s, bool encrypt,
                unsigned threads = 0, transform::Des des = transform::Des::Fastest);

// The DES implementations to run the engine's tables with: each that this
// build and processor have, or only the one that QUILLOK_DES names
// (openssl, u64, sse2, avx2, avx512).
std::vector<transform::Des> des_to_test();

// Equal bytes, or where the first difference is (without printing them).
::testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want);

// The engine's key of the phrase (short_key or extended_key), as 16 hex
// digits.
std::string engine_key_hex(const std::string& phrase, Keys keys);

// Limits the address space of this process to what it uses now and `room`
// KiB more: less than a ring needs (1.5 MiB for one worker, 17 MB for 16).
// In a child only.
void leave_no_room_for_the_ring(long room);

// `openssl enc -des-cbc|-des-ecb -nopad` with a zero IV over whole blocks.
Bytes openssl_des(const Bytes& data, const std::string& key, Mode mode, bool encrypt);

} // namespace engine_test
