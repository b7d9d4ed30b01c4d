// The transform as the full-screen program runs it, from its records, for
// the tests of that wrapper; the engine's own harness gives the files, the
// patterns and the independent computations.
#pragma once

#include <cstdio>
#include <string>

#include "engine/transform_harness.h"

namespace crypt_test {

using engine_test::Bytes;
using engine_test::from_hex;
using engine_test::Keys;
using engine_test::leave_no_room_for_the_ring;
using engine_test::Mode;
using engine_test::openssl_des;
using engine_test::pattern;
using engine_test::read_file;
using engine_test::same_bytes;
using engine_test::ScratchDir;
using engine_test::Settings;
using engine_test::sha256_hex;
using engine_test::to_hex;
using engine_test::transform;
using engine_test::transform_file;
using engine_test::write_file;

// Puts the pass phrase into PassPhrase (the bytes as given, then zeros) and
// the settings into ConfigRecord and Direction.
void prepare(const std::string& phrase, Settings s, bool encrypt);

// Runs transform_stream, as the program does, from `in` into `out` (left
// open).
void transform_streams(std::FILE* in, std::FILE* out, const std::string& phrase, Settings s,
                       bool encrypt);

// The key that the program derives from the phrase (derive_key over the
// records), as 16 hex digits.
std::string key_hex(const std::string& phrase, Keys keys);

// For the child of a death test: fatal_error shows its pop-up through the
// kit, so a headless display with an Enter for the Ok button is opened.
void open_headless_display();

} // namespace crypt_test
