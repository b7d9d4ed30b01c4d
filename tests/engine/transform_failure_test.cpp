// The byte engine's failures: a bad final block for an input that does not
// decrypt, a read error, a write error; each with what it wrote before it
// stopped; buffers that cannot be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/transform.h"
#include "engine/transform_harness.h"

namespace engine_test {
namespace {

using ::testing::ExitedWithCode;
using transform::kChunkSize;
using transform::Result;

const std::string kPhrase = "Secret1";

class TransformFailure : public TransformFiles {};

// Thread counts for the failures: one, and several for chunks in flight
// when the run stops.
constexpr unsigned kThreadCounts[] = {1, 3, 7};

TEST_F(TransformFailure, BadFinalBlockLeavesOnlyEarlierChunksWritten) {
    const std::string key = engine_key_hex(kPhrase, Keys::Short);
    struct Case {
        const char* what;
        std::size_t length;  // of the ciphertext
        int last_byte;       // deciphered; -1: keep the pattern's byte
        std::size_t written; // bytes in the output at the end
    };
    const Case cases[] = {
        {"count 8 after two chunks", 2 * kChunkSize + 16, 8, 2 * kChunkSize},
        {"count 0x80", 16, 0x80, 0},
        {"count 0xFF in a full chunk", kChunkSize, 0xFF, 0},
        {"empty input", 0, -1, 0},
        {"partial block alone", 5, -1, 0},
        {"partial block after a chunk", kChunkSize + 3, -1, kChunkSize},
        {"partial block in the last chunk", kChunkSize + 12, -1, kChunkSize},
        {"count 0xFF after many chunks", 13 * kChunkSize, 0xFF, 12 * kChunkSize},
    };
    for (const auto& c : cases) {
        for (Mode mode : {Mode::Cbc, Mode::Ecb}) {
            Bytes plain = pattern(c.length);
            if (c.last_byte >= 0) plain.back() = static_cast<unsigned char>(c.last_byte);
            const std::size_t whole = c.length / 8 * 8;
            Bytes ct = openssl_des(Bytes(plain.begin(), plain.begin() + whole), key, mode, true);
            ct.insert(ct.end(), plain.begin() + whole, plain.end()); // the stray bytes
            write_file(in, ct);
            for (unsigned threads : kThreadCounts) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << (mode == Mode::Cbc ? " cbc " : " ecb ") << threads
                             << " threads");
                const transform::Outcome o =
                    transform_file(in, out, kPhrase, Settings{mode, Keys::Short}, false, threads);
                EXPECT_EQ(o.result, Result::BadFinalBlock);
                const Bytes got = read_file(out);
                ASSERT_EQ(got.size(), c.written);
                EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
            }
        }
    }
}

// A pipe that holds `good` bytes and then, its writer still open and
// non-blocking, fails the next read (EAGAIN): a read error exactly there.
int failing_source(const Bytes& data, std::size_t good, int& writer) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
    if (good > 0 && write(p[1], data.data(), good) != static_cast<ssize_t>(good))
        throw std::runtime_error("pipe write");
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    writer = p[1];
    return p[0];
}

TEST_F(TransformFailure, ReadErrorStopsWithTheChunksBeforeIt) {
    const Settings s{Mode::Cbc, Keys::Short};
    struct Case {
        const char* what;
        bool encrypt;
        std::size_t good;    // bytes read before the failure
        std::size_t written; // bytes in the output at the end
    };
    const Case cases[] = {
        {"encrypt, first read", true, 0, 0},
        {"encrypt, third chunk", true, 2 * kChunkSize, 2 * kChunkSize},
        {"decrypt, first read", false, 0, 0},
        // The chunk already deciphered is not written before its read-ahead.
        {"decrypt, read-ahead", false, kChunkSize, 0},
        {"decrypt, read-ahead after a chunk", false, 2 * kChunkSize, kChunkSize},
        // Part of a chunk read: the chunks before it go out, not the part.
        {"encrypt, inside the third chunk", true, 2 * kChunkSize + 100, 2 * kChunkSize},
        {"decrypt, inside the third chunk", false, 2 * kChunkSize + 96, kChunkSize},
    };
    const Bytes data = transform(pattern(4 * kChunkSize), kPhrase, s, true);
    for (const auto& c : cases) {
        for (unsigned threads : kThreadCounts) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
            int writer = -1;
            const int source = failing_source(data, c.good, writer);
            const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const transform::Outcome o =
                transform::run(job_for(source, sink, kPhrase, s, c.encrypt, threads));
            close(source);
            close(writer);
            close(sink);
            EXPECT_EQ(o.result, Result::ReadError);
            EXPECT_EQ(o.error, EAGAIN);
            EXPECT_EQ(read_file(out).size(), c.written);
        }
    }

    // A directory opens but cannot be read.
    for (bool encrypt : {true, false}) {
        const int d = open(dir.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const transform::Outcome o = transform::run(job_for(d, sink, kPhrase, s, encrypt));
        close(d);
        close(sink);
        EXPECT_EQ(o.result, Result::ReadError);
        EXPECT_EQ(o.error, EISDIR);
    }
}

TEST_F(TransformFailure, WriteErrorOfALimitOrAFullDevice) {
    const Settings s{Mode::Ecb, Keys::Extended};
    // A file-size limit makes the write fail with EFBIG (SIGXFSZ ignored, as
    // the program does), part way through the first chunk and through a
    // later one. In a child, so that the limit stays there.
    const std::size_t length = 9 * kChunkSize;
    for (bool encrypt : {true, false}) {
        write_file(in, encrypt ? pattern(length) : transform(pattern(length), kPhrase, s, true));
        for (std::size_t limit : {std::size_t{20000}, 2 * kChunkSize + 20000}) {
            for (unsigned threads : kThreadCounts) {
                SCOPED_TRACE(::testing::Message() << "encrypt " << encrypt << ", limit " << limit
                                                  << ", " << threads << " threads");
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit l{};
                    l.rlim_cur = l.rlim_max = limit;
                    setrlimit(RLIMIT_FSIZE, &l);
                    const transform::Outcome o =
                        transform_file(in, out, kPhrase, s, encrypt, threads);
                    _exit(o.result == Result::WriteError && o.error == EFBIG ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                EXPECT_EQ(read_file(out).size(), limit);
            }
        }
    }

    // A full device, for a long output and for a single block.
    for (std::size_t n : {3 * kChunkSize, std::size_t{5}}) {
        for (unsigned threads : kThreadCounts) {
            write_file(in, pattern(n));
            const int source = open(in.c_str(), O_RDONLY | O_CLOEXEC);
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            const transform::Outcome o =
                transform::run(job_for(source, full, kPhrase, s, true, threads));
            close(source);
            close(full);
            EXPECT_EQ(o.result, Result::WriteError) << "length " << n << ", " << threads;
            EXPECT_EQ(o.error, ENOSPC);
        }
    }
}

// The body of a death test: without room for its buffers a run reads and
// writes nothing and says so; it does not throw.
void run_without_room(const std::filesystem::path& in, const std::filesystem::path& out) {
    leave_no_room_for_the_ring(4096);
    const int source = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int sink = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const transform::Outcome o =
        transform::run(job_for(source, sink, kPhrase, Settings{Mode::Ecb, Keys::Short}, true, 16));
    const bool untouched = lseek(source, 0, SEEK_CUR) == 0 && lseek(sink, 0, SEEK_END) == 0;
    std::fprintf(stderr, "result %d, error %d, %s\n", static_cast<int>(o.result), o.error,
                 untouched ? "untouched" : "touched");
    _exit(o.result == Result::NoMemory && o.error == ENOMEM && untouched ? 0 : 1);
}

TEST_F(TransformFailure, NoMemoryForTheRingIsAnOutcome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory cannot run under an address space limit";
#endif
    // A fresh process: one forked from this one may find the ring's room
    // in what earlier tests freed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_file(in, pattern(16 * kChunkSize));
    EXPECT_EXIT(run_without_room(in, out), ExitedWithCode(0), "untouched");
}

// Judged from its last blocks alone, a stream's final block is refused
// exactly when the whole run refuses it: random tails (about one in 32
// has a sound count), in both modes, of one block and of more.
TEST_F(TransformFailure, FinalBlockJudgedFromTheTailAsTheRunJudgesIt) {
    const transform::Key key = transform::short_key(kPhrase.c_str());
    int sound = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        for (Mode mode : {Mode::Cbc, Mode::Ecb}) {
            Bytes cipher(seed % 2 == 0 ? 8 : 40);
            unsigned x = seed * 2654435761u;
            for (auto& b : cipher)
                b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
            write_file(in, cipher);
            const transform::Outcome whole =
                transform_file(in, out, kPhrase, Settings{mode, Keys::Short}, false);
            const std::size_t n = mode == Mode::Cbc && cipher.size() >= 16 ? 16 : 8;
            const bool opens = transform::final_block_opens(
                cipher.data() + cipher.size() - n, n, key,
                mode == Mode::Cbc ? transform::Mode::Cbc : transform::Mode::Ecb);
            EXPECT_EQ(opens, whole.result == Result::Done) << "seed " << seed;
            sound += opens ? 1 : 0;
        }
    }
    EXPECT_GT(sound, 0) << "some tails open, or the check would not be shown to work";
}

} // namespace
} // namespace engine_test
