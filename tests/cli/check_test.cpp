// -t through the real executable: its verdict on des(1)'s files agrees with
// openssl's decryption for the right key and for wrong ones, every FILE is
// checked and the worst status wins, standard input and pipes are read
// through, nothing is written, and the options it cannot go with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/runner.h"

namespace {

using clitest::Result;

// Runs the program as a child process and judges it from outside, by exit status and by the text
// on standard error. The statuses expected here are 0 when the pass phrase fits, 1 for refused
// options, 2 for a name that is missing or a directory, and 4 for data that does not fit. Two
// helpers supply the des(1) files and a repeatable series of wrong keys; the remaining inputs are
// encrypted with openssl on the spot, so the program's own encryption plays no part in the
// verdicts.
constexpr char kBad[] = "wrong pass phrase, wrong mode or not an encrypted file";

// The des(1) vectors of a few lengths, both modes, both kinds of key.
std::vector<clitest::Vector> some_vectors() {
    // The lengths pick out the shapes of the final block: 0 and 7 bytes both encrypt to a single
    // block of 8, while 8193 gives 8200 bytes, which runs past one 8192-byte chunk.
    std::vector<clitest::Vector> out;
    for (const clitest::Vector& v : clitest::vectors())
        if (v.length == 0 || v.length == 7 || v.length == 8193) out.push_back(v);
    return out;
}

// Gives 16 hex digits that depend on n alone, so a failing key comes back on the next run. The
// product wraps at 32 bits, which keeps each half at eight digits and the text within buf: n = 1
// gives 9e3779b15bd1e994, n = 2 gives 3c6ef3625bd1e997.
std::string hex_key(unsigned n) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", n * 2654435761u, n ^ 0x5bd1e995u);
    return buf;
}

TEST(CheckPassPhrase, AgreesWithTheDecryptionOnDes1Files) {
    const std::vector<clitest::Vector> vs = some_vectors();
    ASSERT_FALSE(vs.empty());
    int passed_wrong = 0, refused_wrong = 0;
    for (const clitest::Vector& v : vs) {
        SCOPED_TRACE(v.file);
        const std::string file = clitest::vector_dir() + "/" + v.file;
        const std::string cipher = clitest::read_file(file);
        std::vector<std::string> mode;
        if (v.ecb) mode.push_back("-b");
        // The right pass phrase.
        std::vector<std::string> args = {v.extended ? "-D" : "-d", "-t", "-k", v.phrase};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back(file);
        Result r = clitest::quillok(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("the pass phrase fits"), std::string::npos) << r.err;
        // The verdict belongs on standard error; output here would mean that decrypted text had
        // leaked out of a mere check.
        EXPECT_TRUE(r.out.empty());
        // Wrong keys: refused exactly where openssl finds the final block
        // unsound.
        for (unsigned n = 1; n <= 24; ++n) {
            const std::string key = hex_key(n);
            args = {"-d", "-t", "-h", key};
            args.insert(args.end(), mode.begin(), mode.end());
            args.push_back(file);
            r = clitest::quillok(args);
            // A wrong key can still leave a final block that looks sound, so a fixed status of 4
            // would fail by chance. The expected status follows openssl's finding for the same key
            // and mode.
            const bool sound = clitest::openssl_decrypt(v.ecb, key, cipher) != "(bad final block)";
            EXPECT_EQ(r.status, sound ? 0 : 4) << key << "\n" << r.err;
            (sound ? passed_wrong : refused_wrong)++;
        }
        EXPECT_EQ(clitest::read_file(file), cipher);
    }
    // Guards the comparison above: if openssl's side called every key sound, a -t that accepts
    // everything would agree with it and pass.
    EXPECT_GT(refused_wrong, passed_wrong); // most wrong keys are told
}

TEST(CheckPassPhrase, EveryFileIsCheckedAndTheWorstStatusWins) {
    clitest::TempDir dir;
    const std::string plain = "a file of a few words\n";
    // The 22 bytes encrypt to 24, three whole blocks, the last holding 6 bytes of text and 2 of
    // filler.
    const std::string good =
        clitest::openssl_encrypt(false, clitest::short_key_hex("Secret1"), plain);
    clitest::write_file(dir.path("good"), good);
    // Same bytes but a file of its own, so it gets its own verdict, unlike a second name for good.
    clitest::write_file(dir.path("copy"), good);
    clitest::write_file(dir.path("plain"), plain); // 22 bytes: no whole blocks
    clitest::write_file(dir.path("empty"), "");
    // Serves twice: as an operand that is a directory, and as the detour in sub/../good.
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int status;
        std::vector<std::string> lines; // on standard error, in order
    };
    // The orders matter: a good file after a failing one must not bring the status back to 0, and
    // a failure must not stop the files after it. With none (2) and then plain (4) the run ends
    // with 4.
    const Case cases[] = {
        {"all pass",
         {"good", "copy"},
         0,
         {"good: the pass phrase fits", "copy: the pass phrase fits"}},
        // One file under two names is checked once.
        {"named twice",
         {"good", "sub/../good"},
         0,
         {"good: the pass phrase fits", "good: skipped: the same file as ",
          "the pass phrase fits 1 file, 1 skipped, 0 failed"}},
        {"one does not fit",
         {"plain", "good"},
         4,
         {"plain: is 22 bytes long, not a whole number of 8-byte blocks",
          "good: the pass phrase fits"}},
        {"an empty file", {"empty"}, 4, {"empty: is empty, and an encrypted file never is"}},
        {"missing", {"good", "none"}, 2, {"good: the pass phrase fits", "none: No such file"}},
        {"missing and not fitting", {"none", "plain"}, 4, {"none: No such", "plain: is 22 bytes"}},
        {"a directory", {"sub", "good"}, 2, {"sub: is a directory", "good: the pass phrase fits"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-d", "-t", "-k", "Secret1"};
        for (const std::string& f : c.files)
            args.push_back(dir.path(f));
        const Result r = clitest::quillok(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Each search starts where the last match ended, so lines in the wrong order fail. A line
        // that is not found leaves the position alone, and the later ones are still looked for.
        // The messages carry the full path, of which the expected text matches the tail.
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = r.err.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << r.err;
            if (found != std::string::npos) at = found + line.size();
        }
    }
    // Nothing written: the files as they were, no other name in the directory.
    EXPECT_EQ(clitest::read_file(dir.path("good")), good);
    EXPECT_EQ(clitest::read_file(dir.path("plain")), plain);
    // The five are good, copy, plain, empty and sub; a sixth would be an output or temporary file
    // left behind.
    EXPECT_EQ(clitest::names_starting(dir.path(""), "").size(), 5u);
}

TEST(CheckPassPhrase, StandardInputAndPipesAreReadThrough) {
    const std::string key = clitest::short_key_hex("Secret1");
    std::string plain;
    for (int i = 0; i < 30000; ++i)
        plain += static_cast<char>('a' + i % 26); // several reads of the pipe
    // 30000 is a multiple of 8, so the cipher text has 30008 bytes and its last block is nothing
    // but filler. The cases below that cut it short rely on this.
    const std::string cipher = clitest::openssl_encrypt(false, key, plain);
    const std::string ecb = clitest::openssl_encrypt(true, key, plain);
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> extra;
        int status;
    };
    // Without its last block the data still has whole blocks, but ends in letters where the filler
    // should be; cut by 3 bytes it has 30005, not a multiple of 8. A wrong mode fails because CBC
    // mixes each block with the cipher block before it and ECB does not.
    const Case cases[] = {
        {"CBC", cipher, {}, 0},
        {"ECB", ecb, {"-b"}, 0},
        {"ECB data taken as CBC", ecb, {}, 4},
        {"a block short of the end", cipher.substr(0, cipher.size() - 8), {}, 4},
        {"cut inside a block", cipher.substr(0, cipher.size() - 3), {}, 4},
        {"one block alone", cipher.substr(cipher.size() - 8), {"-b"}, 4},
        {"nothing", "", {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Standard input is read both when no operand is given and when it is named as "-"; the
        // empty string stands for leaving the operand out.
        for (const char* operand : {"", "-"}) {
            std::vector<std::string> argv = {clitest::exe(), "-d", "-t", "-k", "Secret1"};
            argv.insert(argv.end(), c.extra.begin(), c.extra.end());
            if (*operand != '\0') argv.push_back(operand);
            const Result r = clitest::run({.argv = argv, .stdin_pipe = true, .input = c.input});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
        }
    }
}

TEST(CheckPassPhrase, OptionsItDoesNotGoWith) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // No file f is made here. Status 1 rather than the 2 of a missing file shows that the options
    // are refused before the operand counts.
    const Case cases[] = {
        {{"-e", "-t", "-k", "x", "f"}, "-t checks encrypted files: give it with -d or -D"},
        {{"-E", "--test", "-k", "x", "f"}, "-t checks encrypted files: give it with -d or -D"},
        {{"-d", "-t", "-i", "-k", "x", "f"}, "-t writes nothing: give it without -i"},
        {{"-d", "-t", "-k", "x", "-", "-"}, "-t reads standard input only once"},
        {{"-t", "-k", "x", "f"}, "choose one of -e, -d, -E and -D"},
    };
    for (const Case& c : cases) {
        const Result r = clitest::quillok(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
