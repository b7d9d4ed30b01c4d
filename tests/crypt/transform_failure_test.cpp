// The transform's fatal errors: 7 for an input that does not decrypt, 5 for
// a failed read, 6 for a failed write. Each ends the process, so each runs
// in a death test; what it left in the output file is checked afterwards.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "crypt/transform.h"
#include "crypt/transform_harness.h"
#include "kit/display.h"
#include "kit/keys.h"
#include "kit/popup.h"
#include "shell/shell.h"
#include "support/screen_test.h"

namespace crypt_test {
namespace {

using ::testing::ExitedWithCode;

const std::string kPhrase = "Secret1";

class TransformDeathTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::filesystem::path in = dir.path("in");
    std::filesystem::path out = dir.path("out");
};

TEST_F(TransformDeathTest, DecryptionErrorLeavesEarlierChunksWritten) {
    const std::string key = key_hex(kPhrase, Keys::Short);
    struct Case {
        const char* what;
        std::size_t length;  // of the ciphertext
        int last_byte;       // deciphered; -1: keep the pattern's byte
        std::size_t written; // bytes in the output at the end
    };
    const Case cases[] = {
        {"count 8 after two chunks", 2 * 8192 + 16, 8, 2 * 8192},
        {"count 0x80", 16, 0x80, 0},
        {"count 0xFF in a full chunk", 8192, 0xFF, 0},
        {"empty input", 0, -1, 0},
        {"partial block alone", 5, -1, 0},
        {"partial block after a chunk", 8192 + 3, -1, 8192},
        {"partial block in the last chunk", 8192 + 12, -1, 8192},
    };
    for (const auto& c : cases) {
        for (Mode mode : {Mode::Cbc, Mode::Ecb}) {
            SCOPED_TRACE(::testing::Message() << c.what << (mode == Mode::Cbc ? " cbc" : " ecb"));
            Bytes plain = pattern(c.length);
            if (c.last_byte >= 0) plain.back() = static_cast<unsigned char>(c.last_byte);
            const std::size_t whole = c.length / 8 * 8;
            Bytes ct = openssl_des(Bytes(plain.begin(), plain.begin() + whole), key, mode, true);
            ct.insert(ct.end(), plain.begin() + whole, plain.end()); // the stray bytes
            write_file(in, ct);
            std::filesystem::remove(out);

            EXPECT_EXIT(
                {
                    open_headless_display();
                    transform_file(in, out, kPhrase, Settings{mode, Keys::Short}, false);
                },
                ExitedWithCode(7), "");
            const Bytes got = read_file(out);
            ASSERT_EQ(got.size(), c.written);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
        }
    }
}

// A stream that serves `data` and then fails every read once `good` bytes
// have gone out.
struct FailingSource {
    Bytes data;
    std::size_t good;
    std::size_t pos = 0;
};

ssize_t failing_read(void* cookie, char* buf, std::size_t size) {
    auto* src = static_cast<FailingSource*>(cookie);
    if (src->pos >= src->good) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min({size, src->good - src->pos, src->data.size() - src->pos});
    std::memcpy(buf, src->data.data() + src->pos, n);
    src->pos += n;
    return static_cast<ssize_t>(n);
}

// The body of a death test: the transform from a failing source.
void transform_failing_source(const Bytes& data, std::size_t good, const std::filesystem::path& out,
                              Settings s, bool encrypt) {
    open_headless_display();
    FailingSource src{data, good};
    cookie_io_functions_t io{};
    io.read = failing_read;
    std::FILE* i = fopencookie(&src, "rb", io);
    std::FILE* o = std::fopen(out.c_str(), "wb+");
    transform_streams(i, o, kPhrase, s, encrypt);
}

TEST_F(TransformDeathTest, ReadErrorEndsWithFatal5) {
    const Settings s{Mode::Cbc, Keys::Short};
    struct Case {
        const char* what;
        bool encrypt;
        std::size_t good;    // bytes read before the failure
        std::size_t written; // bytes in the output at the end
    };
    const Case cases[] = {
        {"encrypt, first read", true, 0, 0},
        {"encrypt, third chunk", true, 2 * 8192, 2 * 8192},
        {"decrypt, first read", false, 0, 0},
        // The chunk already deciphered is not written before its read-ahead.
        {"decrypt, read-ahead", false, 8192, 0},
        {"decrypt, read-ahead after a chunk", false, 2 * 8192, 8192},
    };
    const Bytes data = transform(pattern(4 * 8192), kPhrase, s, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(out);
        EXPECT_EXIT(transform_failing_source(data, c.good, out, s, c.encrypt), ExitedWithCode(5),
                    "");
        EXPECT_EQ(read_file(out).size(), c.written);
    }

    // A stream on a directory opens but cannot be read.
    for (bool encrypt : {true, false}) {
        EXPECT_EXIT(
            {
                open_headless_display();
                std::FILE* i = std::fopen(dir.path("").c_str(), "rb");
                std::FILE* o = std::fopen(out.c_str(), "wb+");
                transform_streams(i, o, kPhrase, s, encrypt);
            },
            ExitedWithCode(5), "");
    }
}

TEST_F(TransformDeathTest, WriteErrorEndsWithFatal6) {
    const Settings s{Mode::Ecb, Keys::Extended};
    write_file(in, pattern(5 * 8192));
    // A file-size limit makes the write fail with EFBIG (SIGXFSZ ignored, as
    // the program does), part way through a chunk.
    for (bool encrypt : {true, false}) {
        if (!encrypt) write_file(in, transform(pattern(5 * 8192), kPhrase, s, true));
        EXPECT_EXIT(
            {
                open_headless_display();
                std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                limit.rlim_cur = limit.rlim_max = 20000;
                setrlimit(RLIMIT_FSIZE, &limit);
                transform_file(in, out, kPhrase, s, encrypt);
            },
            ExitedWithCode(6), "");
        EXPECT_LE(read_file(out).size(), 20000u);
    }

    // A full device, for a long output and for one short enough to wait in
    // the stream's buffer until the end.
    for (std::size_t length : {std::size_t{3 * 8192}, std::size_t{5}}) {
        write_file(in, pattern(length));
        EXPECT_EXIT(
            {
                open_headless_display();
                std::FILE* i = std::fopen(in.c_str(), "rb+");
                std::FILE* o = std::fopen("/dev/full", "wb");
                transform_streams(i, o, kPhrase, s, true);
            },
            ExitedWithCode(6), "")
            << "length " << length;
    }
}

bool screen_holds(const std::string& text) {
    for (int r = 0; r < kit::kRows; ++r)
        if (qtest::row_chars(r).find(text) != std::string::npos) return true;
    return false;
}

// Answers the error pop-up with Enter, first telling on stderr whether the
// progress message and the error's text stand on the screen at that moment.
class ErrorWitness final : public kit::Backend {
  public:
    void present(const kit::VScreen&) override {}
    kit::Event read_event() override {
        std::fprintf(stderr, "progress %s\n", screen_holds("Decrypting") ? "shown" : "gone");
        for (int code : {5, 6, 7})
            if (screen_holds(fatal_message(static_cast<std::int16_t>(code)) + 1))
                std::fprintf(stderr, "error %d shown\n", code);
        kit::Event e;
        e.key = kit::kKeyEnter;
        return e;
    }
    void pause_ms(int) override {}
    void close() override {}
};

// The body of a death test: the decryption of dir/in under the progress
// message, with a read error (5: the input is the directory), a write error
// (6: the output is a full device) or a count byte out of range (7).
void fail_under_progress(std::int16_t code, const std::filesystem::path& dir) {
    static ErrorWitness witness;
    kit::open_display(&witness);
    // Long enough that the centred error pop-up cannot hide its first word.
    kit::message_nowait("Decrypting /home/user/documents/a-rather-long-name-of-a-file.txt...", -1,
                        -1, -1, -1, 0x1B, kit::Border::Plain, true);
    if (!screen_holds("Decrypting")) std::fprintf(stderr, "no progress message to begin with\n");
    std::FILE* i = std::fopen((code == 5 ? dir : dir / "in").c_str(), "rb");
    std::FILE* o = std::fopen(code == 6 ? "/dev/full" : (dir / "out").c_str(), "wb");
    transform_streams(i, o, kPhrase, Settings{}, false);
}

TEST_F(TransformDeathTest, ProgressMessageGoesBeforeTheErrorPopUp) {
    const Bytes good = transform(pattern(16), kPhrase, Settings{}, true);
    for (int code : {5, 6, 7}) {
        // The first block alone deciphers to pattern bytes, whose last is 52.
        write_file(in, code == 7 ? Bytes(good.begin(), good.begin() + 8) : good);
        const std::string expect = "^progress gone\nerror " + std::to_string(code) + " shown\n";
        EXPECT_EXIT(fail_under_progress(static_cast<std::int16_t>(code), dir.path("")),
                    ExitedWithCode(code), expect);
    }
}

} // namespace
} // namespace crypt_test
