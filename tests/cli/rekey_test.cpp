// --rekey through the real executable: files of des(1) re-encrypted under
// a new key, kind and mode in place, giving des(1)'s bytes but for the
// new filler; the new key from each source; a wrong old phrase refused
// before anything is written; the temporary file never holding plain
// text; a failed write ending both halves of the pass; sets with -r.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/runner.h"
#include "cli/set_fixture.h"
#include "e2e/harness.h"

namespace {

using clitest::Result;
using settest::Scene;

// Two phrases whose short keys differ (in their last byte), both known to
// the runner's table.
constexpr char kOld[] = "Secret1";
constexpr char kNew[] = "Secret1-";

std::string key_hex(bool extended, const std::string& phrase) {
    return extended ? clitest::extended_key_hex(phrase) : clitest::short_key_hex(phrase);
}

// Whether `rekeyed` is des(1)'s encryption of `plain` under the key and
// mode: its length, its plain text, and every block before the last the
// same as openssl enc makes them (the last holds new random filler).
void expect_des1_encryption(const std::string& rekeyed, const std::string& plain, bool ecb,
                            const std::string& hex) {
    ASSERT_EQ(rekeyed.size(), (plain.size() / 8 + 1) * 8);
    EXPECT_TRUE(clitest::openssl_decrypt(ecb, hex, rekeyed) == plain);
    const std::string made = clitest::openssl_encrypt(ecb, hex, plain);
    EXPECT_TRUE(rekeyed.compare(0, rekeyed.size() - 8, made, 0, made.size() - 8) == 0);
}

struct Change {
    const char* name;
    bool new_ecb, new_extended;
    std::vector<std::string> options; // of the new key's kind and mode
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

class RekeyOfDes1Files : public ::testing::TestWithParam<Change> {};

// Every des(1) vector of a few lengths, from its own key, kind and mode to
// the new one.
TEST_P(RekeyOfDes1Files, GivesDes1sBytesButTheFiller) {
    const Change& c = GetParam();
    clitest::TempDir dir;
    int done = 0;
    for (const clitest::Vector& v : clitest::vectors()) {
        if (v.length != 0 && v.length != 7 && v.length != 8 && v.length != 8193) continue;
        SCOPED_TRACE(v.file);
        const std::string file = dir.path("f");
        clitest::write_file(file, clitest::read_file(clitest::vector_dir() + "/" + v.file));
        // The new kind and mode are the old ones unless the options say.
        const bool new_ecb = c.options.empty() ? v.ecb : c.new_ecb;
        const bool new_extended = c.options.empty() ? v.extended : c.new_extended;
        std::vector<std::string> args = {
            v.extended ? "-D" : "-d", "-k", v.phrase, "--rekey", "--new-key", kNew};
        if (v.ecb) args.push_back("-b");
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(file);
        const Result r = clitest::run({.argv =
                                           [&] {
                                               std::vector<std::string> a = {clitest::exe()};
                                               a.insert(a.end(), args.begin(), args.end());
                                               return a;
                                           }(),
                                       .env = {"TMP=" + dir.dir()}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "quillok: " + file + ": rekeyed\n");
        expect_des1_encryption(clitest::read_file(file), clitest::plain_vector(v.length), new_ecb,
                               key_hex(new_extended, kNew));
        EXPECT_TRUE(clitest::names_starting(dir.dir(), "TMP").empty());
        ++done;
    }
    EXPECT_GE(done, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RekeyOfDes1Files,
    ::testing::Values(Change{"SameKindAndMode", false, false, {}},
                      Change{"ToEcbExtended", true, true, {"--new-ecb", "--new-extended"}},
                      Change{"ToCbcShort", false, false, {"--new-cbc", "--new-short"}}),
    [](const ::testing::TestParamInfo<Change>& i) { return std::string(i.param.name); });

enum class NewSource { Key, HexKey, SameFd, File, Env, Terminal };

void PrintTo(NewSource s, std::ostream* os) {
    constexpr const char* kNames[] = {"Key", "HexKey", "SameFd", "File", "Env", "Terminal"};
    *os << kNames[static_cast<int>(s)];
}

class NewKeySource : public ::testing::TestWithParam<NewSource> {};

// The old key and the new one each from any source; the new one from the
// terminal is asked twice, after the old one.
TEST_P(NewKeySource, GivesTheNewKey) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(8193);
    const std::string file = dir.path("f");
    clitest::write_file(file, clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), plain));
    clitest::Command c{.argv = {clitest::exe(), "-d"}, .env = {"TMP=" + dir.dir()}};
    switch (GetParam()) {
    case NewSource::Key:
        c.argv.insert(c.argv.end(), {"-k", kOld, "--rekey", "--new-key", kNew});
        break;
    case NewSource::HexKey:
        c.argv.insert(c.argv.end(), {"--pass-file", dir.path("old"), "--rekey", "--new-hex-key",
                                     clitest::short_key_hex(kNew)});
        clitest::write_file(dir.path("old"), std::string(kOld) + "\n");
        break;
    case NewSource::SameFd:
        // One descriptor: the old phrase on its first line, the new on its second.
        c.argv.insert(c.argv.end(), {"--pass-fd", "5", "--rekey", "--new-pass-fd", "5"});
        c.fds = {{5, std::string(kOld) + "\n" + kNew + "\n"}};
        break;
    case NewSource::File:
        clitest::write_file(dir.path("new"), std::string(kNew) + "\n");
        c.argv.insert(c.argv.end(), {"-h", clitest::short_key_hex(kOld), "--rekey",
                                     "--new-pass-file", dir.path("new")});
        break;
    case NewSource::Env:
        c.env.insert(c.env.end(),
                     {std::string("OLD_PHRASE=") + kOld, std::string("NEW_PHRASE=") + kNew});
        c.argv.insert(c.argv.end(),
                      {"--pass-env", "OLD_PHRASE", "--rekey", "--new-pass-env", "NEW_PHRASE"});
        break;
    case NewSource::Terminal:
        c.argv.push_back("--rekey");
        break;
    }
    c.argv.push_back(file);
    if (GetParam() == NewSource::Terminal) {
        e2e::PtyOptions options;
        options.set_env("TMP", dir.dir());
        e2e::PtyTerm t(c.argv, options);
        for (const char* prompt :
             {"Pass phrase: ", "New pass phrase: ", "New pass phrase again: "}) {
            ASSERT_TRUE(e2e::shows(t, prompt)) << t.dump();
            t.send(std::string(prompt[0] == 'P' ? kOld : kNew) + "\r");
        }
        ASSERT_TRUE(e2e::exits_with(t, 0)) << t.dump();
        EXPECT_FALSE(t.has_text(kNew)) << t.dump();
    } else {
        const Result r = clitest::run(c);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "quillok: " + file + ": rekeyed\n");
    }
    expect_des1_encryption(clitest::read_file(file), plain, false, clitest::short_key_hex(kNew));
}

INSTANTIATE_TEST_SUITE_P(Sources, NewKeySource,
                         ::testing::Values(NewSource::Key, NewSource::HexKey, NewSource::SameFd,
                                           NewSource::File, NewSource::Env, NewSource::Terminal),
                         [](const ::testing::TestParamInfo<NewSource>& i) {
                             std::ostringstream os;
                             PrintTo(i.param, &os);
                             return os.str();
                         });

// What is refused leaves the file as it was, byte for byte and in its
// times, with no temporary file: a wrong old phrase (judged by the final
// block before anything is made), a file that is no encrypted file, the
// same key and mode again, a new phrase too long for the full-screen
// program's field.
TEST(Rekey, WhatIsRefusedLeavesTheFile) {
    clitest::TempDir dir;
    const std::string plain = clitest::plain_vector(20000);
    const std::string cipher = clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), plain);
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"wrong old phrase",
         cipher,
         {"-d", "-k", "Secret2", "--rekey", "--new-key", kNew},
         4,
         "wrong pass phrase, wrong mode or not an encrypted file"},
        {"wrong old mode",
         cipher,
         {"-d", "-b", "-k", kOld, "--rekey", "--new-key", kNew},
         4,
         "wrong pass phrase"},
        {"not encrypted",
         plain.substr(0, 19999),
         {"-d", "-k", kOld, "--rekey", "--new-key", kNew},
         4,
         "is 19999 bytes long"},
        {"the same key and mode",
         cipher,
         {"-d", "-k", kOld, "--rekey", "--new-hex-key", clitest::short_key_hex(kOld)},
         1,
         "the new key and mode are the old ones"},
        {"a new phrase over 1000 bytes",
         cipher,
         {"-d", "-k", kOld, "--rekey", "--new-extended", "--new-key", std::string(1001, 'n')},
         1,
         "longer than 1000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.path("f");
        clitest::write_file(file, c.content);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::vector<std::string> argv = {clitest::exe()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(file);
        const Result r = clitest::run({.argv = argv, .env = {"TMP=" + dir.dir()}});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(clitest::read_file(file) == c.content);
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_TRUE(clitest::names_starting(dir.dir(), "TMP").empty());
    }
}

// Whether the process is stopped (by SIGSTOP), from /proc/PID/stat.
bool stopped(pid_t pid) {
    const std::string stat = clitest::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren != std::string::npos && (stat.compare(paren + 2, 1, "T") == 0);
}

// Caught part way, the temporary file holds the start of the new
// encryption, never plain text: it is the same as openssl's encryption
// under the new key as far as it goes.
TEST(Rekey, TheTemporaryFileNeverHoldsPlainText) {
    clitest::TempDir dir;
    const std::string plain = settest::content(24u << 20, 7);
    const std::string file = dir.path("f");
    clitest::write_file(file, clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), plain));
    const std::string expected =
        clitest::openssl_encrypt(false, clitest::short_key_hex(kNew), plain);
    clitest::Child child(
        {.argv = {clitest::exe(), "-d", "-k", kOld, "--rekey", "--new-key", kNew, file},
         .env = {"TMP=" + dir.dir()}});
    std::string temp;
    ASSERT_TRUE(child.until([&] {
        const std::vector<std::string> t = clitest::names_starting(dir.dir(), "TMP");
        struct stat st {};
        if (t.size() != 1 || stat(dir.path(t[0]).c_str(), &st) != 0 || st.st_size == 0)
            return false;
        temp = dir.path(t[0]);
        return true;
    })) << child.err();
    ASSERT_EQ(kill(child.pid(), SIGSTOP), 0);
    ASSERT_TRUE(child.until([&] { return stopped(child.pid()); })) << child.err();
    const std::string partial = clitest::read_file(temp);
    ASSERT_EQ(kill(child.pid(), SIGCONT), 0);
    ASSERT_FALSE(partial.empty());
    ASSERT_LE(partial.size(), expected.size());
    const std::size_t n = std::min(partial.size(), expected.size() - 8);
    EXPECT_TRUE(partial.compare(0, n, expected, 0, n) == 0);
    EXPECT_EQ(partial.find(plain.substr(0, 64)), std::string::npos);
    const Result r = child.finish();
    ASSERT_EQ(r.status, 0) << r.err;
    expect_des1_encryption(clitest::read_file(file), plain, false, clitest::short_key_hex(kNew));
}

// A write of the new encryption that fails (the file size limit here)
// ends the pass: the decryption writing into the pipe ends too, the run
// fails as an output error naming the temporary file, and the file and
// the directory are as they were.
TEST(Rekey, AFailedWriteEndsBothHalves) {
    clitest::TempDir dir;
    const std::string plain = settest::content(3u << 20, 3);
    const std::string cipher = clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), plain);
    clitest::write_file(dir.path("f"), cipher);
    const Result r = clitest::run(
        {.argv = {"sh", "-c",
                  "ulimit -f 1024 && exec \"$0\" -d -k \"$1\" --rekey --new-key \"$2\" \"$3\"",
                  clitest::exe(), kOld, kNew, dir.path("f")},
         .env = {"TMP=" + dir.dir()}});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::read_file(dir.path("f")) == cipher);
    EXPECT_TRUE(clitest::names_starting(dir.dir(), "TMP").empty());
}

// A set: every plain file below a directory, its pass-phrase files (old
// and new) skipped, a second name skipped, a file the old key does not
// open failed without stopping the others with --keep-going, the summary
// at the end.
TEST(Rekey, ASetWithItsPassPhraseFilesLeftAsTheyAre) {
    Scene s;
    const std::string a = settest::content(100000, 1), b = settest::content(70001, 2);
    s.add("old.txt", std::string(kOld) + "\n");
    s.add("sub/new.txt", std::string(kNew) + "\n");
    s.add("a", clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), a));
    s.add("sub/b", clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), b));
    s.add("sub/other", clitest::openssl_encrypt(false, clitest::extended_key_hex("Secret2"), a));
    const Result r =
        s.quillok({"-d", "--pass-file", s.root + "/old.txt", "--rekey", "--new-pass-file",
                   s.root + "/sub/new.txt", "--keep-going", "-r", s.root, s.root + "/a"});
    EXPECT_EQ(r.status, 4) << r.err;
    for (const std::string& line :
         {s.root + "/old.txt: skipped: the pass-phrase file",
          s.root + "/sub/new.txt: skipped: the pass-phrase file", s.root + "/a: rekeyed",
          s.root + "/sub/b: rekeyed", s.root + "/sub/other: wrong pass phrase",
          s.root + "/a: skipped: the same file as " + s.root + "/a"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with("quillok: 2 files rekeyed, 3 skipped, 1 failed\n")) << r.err;
    expect_des1_encryption(clitest::read_file(s.root + "/a"), a, false,
                           clitest::short_key_hex(kNew));
    expect_des1_encryption(clitest::read_file(s.root + "/sub/b"), b, false,
                           clitest::short_key_hex(kNew));
    EXPECT_EQ(clitest::read_file(s.root + "/old.txt"), std::string(kOld) + "\n");
    EXPECT_EQ(clitest::read_file(s.root + "/sub/new.txt"), std::string(kNew) + "\n");
    EXPECT_TRUE(s.temp_files().empty());
}

// A set that SIGTERM ends says how far it came, each file rekeyed or as
// it was, no temporary file left.
TEST(Rekey, ASignalEndsTheSetWithASummary) {
    Scene s;
    constexpr unsigned kFiles = 40;
    std::vector<std::string> plains;
    for (unsigned i = 0; i < kFiles; ++i) {
        plains.push_back(settest::content((1u << 20) + i, i));
        s.add("f" + std::to_string(100 + i),
              clitest::openssl_encrypt(false, clitest::short_key_hex(kOld), plains.back()));
    }
    clitest::Child run(s.command({"-d", "-k", kOld, "--rekey", "--new-key", kNew, "-r", s.root}));
    ASSERT_TRUE(run.until([&] { return run.err().find(": rekeyed\n") != std::string::npos; }))
        << run.err();
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    const Result r = run.finish();
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    static const std::regex line(
        R"(quillok: interrupted: (\d+) files? rekeyed, 0 skipped, 0 failed, (\d+) not begun\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, line)) << r.err;
    const long done = std::stol(m[1]), not_begun = std::stol(m[2]);
    EXPECT_EQ(done + not_begun, static_cast<long>(kFiles));
    long rekeyed = 0;
    for (unsigned i = 0; i < kFiles; ++i) {
        const std::string now = clitest::read_file(s.root + "/f" + std::to_string(100 + i));
        if (clitest::openssl_decrypt(false, clitest::short_key_hex(kNew), now) == plains[i])
            ++rekeyed;
        else
            EXPECT_TRUE(clitest::openssl_decrypt(false, clitest::short_key_hex(kOld), now) ==
                        plains[i]);
    }
    EXPECT_EQ(rekeyed, done);
    EXPECT_TRUE(s.temp_files().empty());
}

} // namespace
