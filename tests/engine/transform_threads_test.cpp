// The transform across threads: every thread count gives the bytes of one
// thread and of the reference (des(1)'s own files where there is one for
// the length, else openssl over the whole file in one piece), for lengths on
// both sides of the block and the chunk size and for more chunks than the
// ring has buffers; the progress comes on the calling thread, in order; and
// with no threads to be had the calling thread does the work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/transform.h"
#include "engine/transform_harness.h"
#include "support/unprivileged.h"

namespace engine_test {
namespace {

using transform::kChunkSize;

const std::string kPhrase = "Secret1"; // the phrase of the des(1) files used here

struct Cipher {
    const char* name;
    Mode mode;
    bool encrypt;
};

constexpr Cipher kCiphers[] = {
    {"EcbEncrypt", Mode::Ecb, true},
    {"EcbDecrypt", Mode::Ecb, false},
    {"CbcDecrypt", Mode::Cbc, false},
    {"CbcEncrypt", Mode::Cbc, true}, // one thread whatever is asked: the same bytes
};

// 0 is the default: one per core.
constexpr unsigned kThreads[] = {1, 2, 3, 7, 0};

// Both sides of each chunk boundary, where a worker's read or write of
// its own chunk ends and the next one's begins, and where a full last
// chunk must be known as the last; the last runs through the ring of
// buffers (four per thread and two more) more than once for every count
// above but the default.
constexpr std::size_t kLengths[] = {0,
                                    1,
                                    7,
                                    8,
                                    9,
                                    kChunkSize - 1,
                                    kChunkSize,
                                    kChunkSize + 1,
                                    2 * kChunkSize - 1,
                                    2 * kChunkSize,
                                    2 * kChunkSize + 1,
                                    3 * kChunkSize + 8,
                                    31 * kChunkSize + 5};

// The ciphertext of `plain` under kPhrase as a short key: des(1)'s file where
// the test data has one, else DES over the whole plaintext with a final
// block of fixed filler.
Bytes reference_ciphertext(const Bytes& plain, Mode mode) {
    const std::filesystem::path des1 = std::string(QUILLOK_TEST_DATA) + "/des1/ct/" +
                                       (mode == Mode::Cbc ? "cbc" : "ecb") + "_short_secret1_" +
                                       std::to_string(plain.size()) + ".des";
    if (std::filesystem::exists(des1)) return read_file(des1);
    Bytes padded = plain;
    const std::size_t r = plain.size() % 8;
    for (std::size_t i = r; i < 7; ++i)
        padded.push_back(static_cast<unsigned char>(0x5A + i));
    padded.push_back(static_cast<unsigned char>(r));
    return openssl_des(padded, engine_key_hex(kPhrase, Keys::Short), mode, true);
}

Bytes but_final_block(const Bytes& b) {
    return Bytes(b.begin(), b.end() - 8);
}

class TransformThreads
    : public ::testing::TestWithParam<std::tuple<Cipher, std::size_t, transform::Des>> {};

// The whole table for each DES implementation (des_to_test).
TEST_P(TransformThreads, EveryThreadCountGivesTheBytesOfOneThread) {
    const auto [cipher, length, des] = GetParam();
    const Settings s{cipher.mode, Keys::Short};
    const Bytes plain = pattern(length);
    const Bytes ct = reference_ciphertext(plain, cipher.mode);
    Bytes one; // the output of one thread, the first in the table
    for (unsigned threads : kThreads) {
        SCOPED_TRACE(::testing::Message() << threads << " threads (0: the default)");
        if (cipher.encrypt) {
            const Bytes enc = transform(plain, kPhrase, s, true, threads, des);
            ASSERT_EQ(enc.size(), ct.size());
            // The final block's filler is random; the final block is
            // checked by deciphering it.
            EXPECT_TRUE(same_bytes(but_final_block(enc), but_final_block(ct)));
            if (threads == 1) one = enc;
            EXPECT_TRUE(same_bytes(but_final_block(enc), but_final_block(one)));
            EXPECT_TRUE(same_bytes(transform(enc, kPhrase, s, false, 0, des), plain));
        } else {
            const Bytes dec = transform(ct, kPhrase, s, false, threads, des);
            if (threads == 1) one = dec;
            EXPECT_TRUE(same_bytes(dec, plain));
            EXPECT_TRUE(same_bytes(dec, one));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TransformThreads,
                         ::testing::Combine(::testing::ValuesIn(kCiphers),
                                            ::testing::ValuesIn(kLengths),
                                            ::testing::ValuesIn(des_to_test())),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    std::to_string(std::get<1>(p.param)) + "_" +
                                    transform::des_name(std::get<2>(p.param));
                         });

// The progress is told on the thread that called the transform (the
// program's screen is not for other threads), rising by at most a chunk at
// a time to the input's length.
TEST(TransformProgress, OnTheCallingThreadInOrderToTheEnd) {
    ScratchDir dir;
    const std::size_t length = 31 * kChunkSize + 5;
    const Bytes plain = pattern(length);
    for (const Cipher& c : kCiphers) {
        SCOPED_TRACE(c.name);
        write_file(dir.path("in"), c.encrypt ? plain : reference_ciphertext(plain, c.mode));
        const int in = open(dir.path("in").c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        transform::Job job = job_for(in, out, kPhrase, Settings{c.mode, Keys::Short}, c.encrypt, 7);
        std::vector<std::uint64_t> told;
        bool elsewhere = false;
        job.progress = [&, caller = std::this_thread::get_id()](std::uint64_t done) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            told.push_back(done);
        };
        const transform::Outcome o = transform::run(job);
        close(in);
        close(out);
        EXPECT_EQ(o.result, transform::Result::Done);
        EXPECT_FALSE(elsewhere);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back(), std::filesystem::file_size(dir.path("in")));
        std::uint64_t before = 0;
        for (std::uint64_t t : told) {
            EXPECT_GE(t, before);
            EXPECT_LE(t - before, kChunkSize);
            before = t;
        }
    }
}

// Where no thread can be started (a limit on processes, as a container's
// may set), the transform does all the work on the calling thread. The
// limit does not bind root: the child runs as nobody, on descriptors opened
// before.
TEST(TransformThreads, WithNoThreadToBeHadTheCallingThreadCiphers) {
    ScratchDir dir;
    const Bytes plain = pattern(5 * kChunkSize + 3);
    const Bytes ct = reference_ciphertext(plain, Mode::Ecb);
    write_file(dir.path("plain"), plain);
    write_file(dir.path("ct"), ct);
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        const int in = open(dir.path(encrypt ? "plain" : "ct").c_str(), O_RDONLY | O_CLOEXEC);
        const int out =
            open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int status = qtest::run_as_nobody([&] {
            const rlimit one_process{1, 1};
            setrlimit(RLIMIT_NPROC, &one_process);
            try {
                std::thread([] {}).join();
                return 3; // the limit did not bite
            } catch (const std::system_error&) {
            }
            const transform::Outcome r = transform::run(
                job_for(in, out, kPhrase, Settings{Mode::Ecb, Keys::Short}, encrypt, 7));
            return r.result == transform::Result::Done ? 0 : 1;
        });
        close(in);
        close(out);
        EXPECT_EQ(status, 0);
        const Bytes got = read_file(dir.path("out"));
        if (encrypt)
            EXPECT_TRUE(same_bytes(but_final_block(got), but_final_block(ct)));
        else
            EXPECT_TRUE(same_bytes(got, plain));
    }
}

} // namespace
} // namespace engine_test
