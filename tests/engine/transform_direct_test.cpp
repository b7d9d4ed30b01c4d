// The transform's reads and writes by descriptor kind: the workers' own
// reads of a regular input and writes of a regular output start where the
// descriptors stand and leave them where reads and writes in order would;
// an appending output, a pipe's short reads and a pipe's output give the
// same bytes as files do; and Job::stop ends a run between chunks, with
// whole chunks of the right bytes out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/transform.h"
#include "engine/transform_harness.h"

namespace engine_test {
namespace {

using transform::kChunkSize;
using transform::Result;

const std::string kPhrase = "Secret1";
constexpr Settings kEcb{Mode::Ecb, Keys::Short};
constexpr Settings kCbc{Mode::Cbc, Keys::Short};

// Deciphers: every byte of the output is fixed by the input (an
// encryption's final block is random).
struct Case {
    const char* what;
    Settings settings;
};
constexpr Case kCases[] = {{"ecb", kEcb}, {"cbc", kCbc}};

class TransformDirect : public TransformFiles {};

TEST_F(TransformDirect, FromWhereTheDescriptorsStandToWhereOrderedIoWouldLeaveThem) {
    const std::size_t head = 1000; // before the input's start, and in the output before the run
    for (const Case& c : kCases) {
        const Bytes plain = pattern(5 * kChunkSize + 21);
        const Bytes ct = transform(plain, kPhrase, c.settings, true);
        Bytes input(head, 0xEE);
        input.insert(input.end(), ct.begin(), ct.end());
        write_file(in, input);
        for (bool append : {false, true}) {
            for (unsigned threads : {1u, 3u, 7u}) {
                SCOPED_TRACE(::testing::Message() << c.what << (append ? ", appending" : "") << ", "
                                                  << threads << " threads");
                write_file(out, Bytes(head, 0x11));
                const int i = open(in.c_str(), O_RDONLY | O_CLOEXEC);
                const int o = open(out.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
                ASSERT_EQ(lseek(i, static_cast<off_t>(head), SEEK_SET), static_cast<off_t>(head));
                ASSERT_EQ(lseek(o, static_cast<off_t>(head), SEEK_SET), static_cast<off_t>(head));
                const transform::Outcome r =
                    transform::run(job_for(i, o, kPhrase, c.settings, false, threads));
                EXPECT_EQ(r.result, Result::Done);
                EXPECT_EQ(lseek(i, 0, SEEK_CUR), static_cast<off_t>(input.size()));
                EXPECT_EQ(lseek(o, 0, SEEK_CUR), static_cast<off_t>(head + plain.size()));
                close(i);
                close(o);
                Bytes want(head, 0x11);
                want.insert(want.end(), plain.begin(), plain.end());
                EXPECT_TRUE(same_bytes(read_file(out), want));
            }
        }
    }
}

// Feeds a pipe in pieces of odd sizes, so that the transform's reads come
// back short, then closes it.
std::thread feeder(int fd, const Bytes& data) {
    return std::thread([fd, &data] {
        // A reader that stopped early closes its end: a write then fails
        // with EPIPE, and the signal stays pending on this thread alone.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::size_t at = 0, piece = 1;
        while (at < data.size()) {
            const std::size_t n = std::min(piece, data.size() - at);
            const ssize_t w = write(fd, data.data() + at, n);
            if (w <= 0) break;
            at += static_cast<std::size_t>(w);
            piece = piece * 3 % 70001 + 1;
        }
        close(fd);
    });
}

// Drains a pipe into `got` until its writer closes it.
std::thread drainer(int fd, Bytes& got) {
    return std::thread([fd, &got] {
        unsigned char buf[8192];
        for (;;) {
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
        close(fd);
    });
}

TEST_F(TransformDirect, PipesInAndOutGiveTheBytesOfFiles) {
    for (const Case& c : kCases) {
        const Bytes plain = pattern(6 * kChunkSize + 8);
        const Bytes ct = transform(plain, kPhrase, c.settings, true);
        write_file(in, ct);
        for (bool pipe_in : {false, true}) {
            for (bool pipe_out : {false, true}) {
                for (unsigned threads : {1u, 7u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.what << (pipe_in ? ", pipe in" : ", file in")
                                 << (pipe_out ? ", pipe out, " : ", file out, ") << threads
                                 << " threads");
                    int i = -1, o = -1, in_w = -1, out_r = -1;
                    if (pipe_in) {
                        int p[2];
                        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
                        i = p[0];
                        in_w = p[1];
                    } else {
                        i = open(in.c_str(), O_RDONLY | O_CLOEXEC);
                    }
                    if (pipe_out) {
                        int p[2];
                        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
                        out_r = p[0];
                        o = p[1];
                    } else {
                        o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    }
                    Bytes drained;
                    std::thread feed = pipe_in ? feeder(in_w, ct) : std::thread();
                    std::thread drain = pipe_out ? drainer(out_r, drained) : std::thread();
                    const transform::Outcome r =
                        transform::run(job_for(i, o, kPhrase, c.settings, false, threads));
                    close(i);
                    close(o);
                    if (feed.joinable()) feed.join();
                    if (drain.joinable()) drain.join();
                    EXPECT_EQ(r.result, Result::Done);
                    EXPECT_TRUE(same_bytes(pipe_out ? drained : read_file(out), plain));
                }
            }
        }
    }
}

// Job::stop, set as the first chunk's progress is told: the run ends with
// Stopped before the last chunk, and what it wrote is whole chunks of the
// right bytes, for a file's workers and for the ring of a pipe.
TEST_F(TransformDirect, StopEndsTheRunBetweenChunksWithWholeChunksOut) {
    const std::size_t length = 40 * kChunkSize + 3;
    const Bytes plain = pattern(length);
    const Bytes ct = transform(plain, kPhrase, kEcb, true);
    write_file(in, ct);
    for (bool pipe_in : {false, true}) {
        for (unsigned threads : {1u, 3u, 7u}) {
            SCOPED_TRACE(::testing::Message()
                         << (pipe_in ? "pipe in, " : "file in, ") << threads << " threads");
            int i = -1, in_w = -1;
            if (pipe_in) {
                int p[2];
                ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
                i = p[0];
                in_w = p[1];
            } else {
                i = open(in.c_str(), O_RDONLY | O_CLOEXEC);
            }
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::atomic<bool> stop{false};
            transform::Job job = job_for(i, o, kPhrase, kEcb, false, threads);
            job.stop = &stop;
            job.progress = [&](std::uint64_t) { stop = true; };
            std::thread feed = pipe_in ? feeder(in_w, ct) : std::thread();
            const transform::Outcome r = transform::run(job);
            close(i); // a feeder still writing sees the pipe's end gone
            close(o);
            if (feed.joinable()) feed.join();
            EXPECT_EQ(r.result, Result::Stopped);
            const Bytes got = read_file(out);
            EXPECT_GE(got.size(), kChunkSize);
            EXPECT_LT(got.size(), length);
            EXPECT_EQ(got.size() % kChunkSize, 0u);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
        }
    }
}

} // namespace
} // namespace engine_test
