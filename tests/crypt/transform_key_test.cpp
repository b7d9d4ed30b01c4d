// Key preparation from the pass phrase, and the clearing of the phrase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypt/records.h"
#include "crypt/stream_harness.h"
#include "crypt/transform_stream.h"
#include "engine/transform.h"

namespace crypt_test {
namespace {

std::string key_of_buffer() {
    transform::Key key{};
    derive_key(key);
    return to_hex(Bytes(key.begin(), key.end()));
}

TEST(ShortKey, ParityRuleCountsAllEightBits) {
    struct Case {
        const char* phrase;
        const char* key;
    };
    const Case cases[] = {
        {"Secret1", "d3e5e3f2e5f43180"}, // the terminator becomes 0x80
        {"", "8080808080808080"},
        {"abcdefgh", "6162e364e5e66768"},
        {"abcdefghXYZ", "6162e364e5e66768"}, // only the first 8 count
        // Above 0x7F the count includes bit 7: even parity, not odd.
        {"\x80\x81\xff\x7f", "0081ff7f80808080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phrase);
        EXPECT_EQ(key_hex(c.phrase, Keys::Short), c.key);
    }
}

TEST(ShortKey, PositionsFromTheTerminatorOnAreZeroWhateverTheBufferHeld) {
    const std::string fresh = key_hex("ab", Keys::Short);
    std::memset(PassPhrase, 'Q', sizeof PassPhrase);
    std::memcpy(PassPhrase, "ab", 3);
    EXPECT_EQ(key_of_buffer(), fresh);
    EXPECT_EQ(fresh, "6162808080808080");

    // The same through the transform: a stale buffer encrypts as a clean one.
    const Bytes plain = pattern(16);
    const Settings s{Mode::Cbc, Keys::Short};
    const Bytes clean = transform(plain, "ab", s, true);
    const Bytes stale = transform(plain, std::string("ab\0QQQQQQQQQQ", 13), s, true);
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + 16, stale.begin()));
}

TEST(ExtendedKey, EveryCharacterMatters) {
    const std::string base(1000, 'a');
    const std::string key = key_hex(base, Keys::Extended);
    EXPECT_NE(key_hex("abcdefgh", Keys::Extended), key_hex("abcdefghXYZ", Keys::Extended));
    for (std::size_t pos : {0u, 7u, 8u, 500u, 999u}) {
        std::string changed = base;
        changed[pos] = 'b';
        EXPECT_NE(key_hex(changed, Keys::Extended), key) << "position " << pos;
    }
    EXPECT_NE(key_hex(base + "a", Keys::Extended), key) << "length";
}

TEST(ExtendedKey, BrimFullBufferIsReadAsItsFirst1024Characters) {
    const std::string longest(kPassPhraseSize - 1, 'z');
    const std::string key = key_hex(longest, Keys::Extended);
    std::memset(PassPhrase, 'z', sizeof PassPhrase); // no terminator at all
    EXPECT_EQ(key_of_buffer(), key);
}

// transform_stream, as the program runs it, from one scratch file into
// another; the output's bytes.
Bytes through_the_records(const Bytes& input, const std::string& phrase, Settings s, bool encrypt) {
    ScratchDir dir;
    write_file(dir.path("in"), input);
    std::FILE* in = std::fopen(dir.path("in").c_str(), "rb");
    std::FILE* out = std::fopen(dir.path("out").c_str(), "wb");
    transform_streams(in, out, phrase, s, encrypt);
    std::fclose(in);
    std::fclose(out);
    return read_file(dir.path("out"));
}

TEST(PassPhrase, AllZeroAfterEveryTransform) {
    for (Mode mode : {Mode::Cbc, Mode::Ecb})
        for (Keys keys : {Keys::Short, Keys::Extended}) {
            const std::string phrase(keys == Keys::Short ? 8 : 1000, 'p');
            const Settings s{mode, keys};
            // Filled beyond the phrase: prepare() writes only the phrase.
            std::memset(PassPhrase, 'x', sizeof PassPhrase);
            const Bytes enc = through_the_records(pattern(100), phrase, s, true);
            EXPECT_TRUE(std::all_of(std::begin(PassPhrase), std::end(PassPhrase),
                                    [](char c) { return c == 0; }));
            std::memset(PassPhrase, 'x', sizeof PassPhrase);
            EXPECT_EQ(through_the_records(enc, phrase, s, false), pattern(100));
            EXPECT_TRUE(std::all_of(std::begin(PassPhrase), std::end(PassPhrase),
                                    [](char c) { return c == 0; }));
        }
}

} // namespace
} // namespace crypt_test
